#!/usr/bin/env python3
"""The list query's answers worked out by SQLite, for the table handlers' tests.

Input (argv[1], JSON): {"fields": [16 field names], "known": [names the record
type accepts for ordering], "rows": [{"id": key, "values": [16 texts]}],
"queries": [params objects]}. Output (argv[2], JSON): one object per query:
{"ids": [ids in the answer's order], "keys": {id: order key} (ordered
queries: every matching record), "invalid": [names], "ordered": bool}.

The records go into an in-memory table in store order (rowid); each query's
parameters are read by the rules of the list query and become one SELECT:
filter conditions as (f = v OR ...) AND ..., with SQLite's binary (case-
sensitive) comparison; the search as instr(lower(field), lower(text)) over
the chosen fields (lower() folds ASCII only); the order key built in SQL
from the lower-cased values, a blank between two only when the key so far is
not empty; LIMIT and OFFSET for the page.
"""
import json
import sqlite3
import sys


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def unquote(name, min_len):
    if len(name) >= min_len and len(name) >= 2 and name[0] == '"' and name[-1] == '"':
        return name[1:-1]
    return name


def element_text(v):
    return v if isinstance(v, str) else json.dumps(v, separators=(',', ':'))


def plan(params, fields, known):
    invalid = []
    start, limit = -1, -1
    if 'start' in params:
        v = params['start']
        if is_int(v):
            start = v
        if not is_int(v) or v < 0:
            invalid.append('start')
    if 'limit' in params:
        v = params['limit']
        if is_int(v):
            limit = v
        if not is_int(v) or v < 1 or start < 0:
            invalid.append('limit')
    order = None
    if isinstance(params.get('orderBy'), dict):
        ob = params['orderBy']
        ok = False
        names = []
        if isinstance(ob.get('fields'), list):
            names = [unquote(element_text(e), 1) for e in ob['fields']]
            ok = len(names) >= 1 and all(n in known for n in names)
        desc = False
        if ok and 'order' in ob:
            o = ob['order']
            if not isinstance(o, str) or o.upper() not in ('ASC', 'DESC'):
                ok = False
            else:
                desc = o.upper() == 'DESC'
        if ok:
            order = ([n for n in names if n in fields], desc)
        else:
            invalid.append('orderBy')
    conditions = {}
    if isinstance(params.get('filter'), list):
        for element in params['filter']:
            if not isinstance(element, dict):
                continue
            for name in element:
                field = unquote(name, 3)
                value = element.get(field)
                if isinstance(value, str) and field in fields:
                    conditions.setdefault(field, []).append(value)
    search = None
    if isinstance(params.get('search'), dict):
        s = params['search']
        if 'text' not in s:
            invalid.append('text')
        else:
            t = s['text']
            chosen = []
            if isinstance(s.get('fields'), list):
                chosen = [f for f in s['fields'] if isinstance(f, str)]
            if isinstance(t, str) and t != '':
                search = (t, [f for f in fields if not chosen or f in chosen])
            else:
                invalid.append('text')
    return start, limit, order, conditions, search, invalid


def col(fields, name):
    return 'f%d' % fields.index(name)


def key_sql(fields, names):
    key = "''"
    for n in names:
        v = 'lower(%s)' % col(fields, n)
        key = "(CASE WHEN %s = '' THEN %s ELSE %s || ' ' || %s END)" % (key, v, key, v)
    return key


def main():
    data = json.load(open(sys.argv[1]))
    fields, known = data['fields'], set(data['known'])
    db = sqlite3.connect(':memory:')
    cols = ', '.join('f%d TEXT' % i for i in range(len(fields)))
    db.execute('CREATE TABLE t (id TEXT, %s)' % cols)
    marks = ', '.join('?' for _ in range(len(fields) + 1))
    db.executemany('INSERT INTO t VALUES (%s)' % marks,
                   [[r['id']] + r['values'] for r in data['rows']])
    answers = []
    for params in data['queries']:
        start, limit, order, conditions, search, invalid = plan(params, fields, known)
        where, args = [], []
        for field, values in conditions.items():
            where.append('(' + ' OR '.join('%s = ?' % col(fields, field) for _ in values) + ')')
            args += values
        if search is not None:
            text, chosen = search
            if chosen:
                where.append('(' + ' OR '.join('instr(lower(%s), lower(?)) > 0' % col(fields, f)
                                               for f in chosen) + ')')
                args += [text] * len(chosen)
            else:
                where.append('0')
        clause = (' WHERE ' + ' AND '.join(where)) if where else ''
        page = ''
        if start >= 0:
            page = ' LIMIT %d OFFSET %d' % (limit if limit >= 1 else -1, start)
        answer = {'invalid': invalid, 'ordered': order is not None}
        if order is not None:
            key = key_sql(fields, order[0])
            direction = 'DESC' if order[1] else 'ASC'
            rows = db.execute('SELECT id, %s FROM t%s ORDER BY 2 %s%s' %
                              (key, clause, direction, page), args).fetchall()
            everything = db.execute('SELECT id, %s FROM t%s' % (key, clause), args).fetchall()
            answer['ids'] = [r[0] for r in rows]
            answer['keys'] = {r[0]: r[1] for r in everything}
        else:
            rows = db.execute('SELECT id FROM t%s ORDER BY rowid%s' % (clause, page),
                              args).fetchall()
            answer['ids'] = [r[0] for r in rows]
        answers.append(answer)
    json.dump(answers, open(sys.argv[2], 'w'))


if __name__ == '__main__':
    main()
