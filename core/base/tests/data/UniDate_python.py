#!/usr/bin/env python3
# Writes UniDate_python.txt, the reference values that UniDate_test.cpp
# checks the date arithmetic against: run once with
#   python3 UniDate_python.py > UniDate_python.txt
# The test reads only the text file; Python is not needed to run it.
import random
from datetime import datetime, timedelta

rng = random.Random(20161115)


def random_date():
    # Half of the dates sit on the edges that arithmetic gets wrong: month
    # ends, February in leap and common years, century years, New Year.
    year = rng.choice([rng.randint(1601, 2399), rng.choice([1700, 1800, 1900, 2000, 2100, 2400]),
                       rng.randint(1999, 2030)])
    month = rng.randint(1, 12)
    last = (datetime(year + month // 12, month % 12 + 1, 1) - timedelta(days=1)).day
    day = rng.choice([rng.randint(1, last), last, 1, min(28, last)])
    return datetime(year, month, day, rng.randint(0, 23), rng.randint(0, 59),
                    rng.randint(0, 59), rng.randint(0, 999) * 1000)


def fields(d):
    return "%d %d %d %d %d %d %d" % (d.year, d.month, d.day, d.hour, d.minute, d.second,
                                     d.microsecond // 1000)


def weekday(d):  # 0 = Sunday
    return d.isoweekday() % 7


print("# Reference values for the date tests, made by UniDate_python.py (Python datetime).")
print("# sub A(y m d H M S ms) B(...) -> days seconds microseconds of A - B")
print("# add D(y m d H M S ms) weekday span(days seconds microseconds) -> y m d H M S ms weekday")
print("#     (the date moves by whole milliseconds: span microseconds / 1000)")
print("# cal y m d -> day of year (0-based) weekday(0 = Sunday) leap; then the RFC 1123 text")
for _ in range(120):
    a, b = random_date(), random_date()
    if rng.random() < 0.3:  # close pairs: borrows across midnight and month ends
        b = a - timedelta(seconds=rng.randint(-200000, 200000), milliseconds=rng.randint(0, 999))
    t = a - b
    print("sub %s %s %d %d %d" % (fields(a), fields(b), t.days, t.seconds, t.microseconds))
for _ in range(120):
    d = random_date()
    span = rng.choice([timedelta(days=rng.randint(0, 1000)), timedelta(days=rng.randint(0, 80000)),
                       timedelta(seconds=rng.randint(0, 400000)), timedelta(days=rng.randint(-800, -1))])
    span += timedelta(seconds=rng.randint(0, 86399), microseconds=rng.randint(0, 999999))
    whole = timedelta(days=span.days, seconds=span.seconds,
                      microseconds=span.microseconds // 1000 * 1000)
    r = d + whole
    print("add %s %d %d %d %d %s %d" % (fields(d), weekday(d), span.days, span.seconds,
                                        span.microseconds, fields(r), weekday(r)))
for _ in range(120):
    d = random_date()
    leap = 1 if (d.year % 4 == 0 and d.year % 100 != 0) or d.year % 400 == 0 else 0
    text = "%s, %d %s %d %02d:%02d:%02d GMT" % (d.strftime("%a"), d.day, d.strftime("%b"),
                                               d.year, d.hour, d.minute, d.second)
    print("cal %d %d %d %d %d %d %s" % (d.year, d.month, d.day, d.timetuple().tm_yday - 1,
                                        weekday(d), leap, text))
