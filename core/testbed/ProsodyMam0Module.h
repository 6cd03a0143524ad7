#pragma once

// A prosody module that answers archive queries in the version 0 namespace
// ("urn:xmpp:mam:0") from prosody's own archives, for a client that speaks
// only that version: "with" reads the user's archive (mod_mam's store),
// "withroom" the room's archive (mod_muc_mam's store on the "conference."
// host). Results come as messages, then the end of the page as a message
// carrying <fin> with the query id and the result set, then the empty IQ
// result. Written as "mod_<name>.lua" into a folder of prosody's
// plugin_paths, it is loaded as module "<name>".
inline constexpr const char* kProsodyMam0Module = R"LUA(local st = require "util.stanza";
local rsm = require "util.rsm";
local jid_bare = require "util.jid".bare;
local jid_split = require "util.jid".split;
local datetime = require "util.datetime";
local storagemanager = require "core.storagemanager";

local xmlns_mam0 = "urn:xmpp:mam:0";
local xmlns_forward = "urn:xmpp:forward:0";
local xmlns_delay = "urn:xmpp:delay";
local max_items = 50;

local archive = module:open_store("archive", "archive");

-- The fields of a form without type checks: the client sends none.
local function form_values(form)
	local values = {};
	if not form then return values; end
	for field in form:childtags("field") do
		local value = field:get_child_text("value");
		if field.attr.var and value then values[field.attr.var] = value; end
	end
	return values;
end

module:hook("iq-set/self/"..xmlns_mam0..":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza.tags[1];
	local qid = query.attr.queryid;
	local fields = form_values(query:get_child("x", "jabber:x:data"));
	if fields["FORM_TYPE"] and fields["FORM_TYPE"] ~= xmlns_mam0 then
		origin.send(st.error_reply(stanza, "modify", "bad-request", "Unexpected FORM_TYPE"));
		return true;
	end
	local store, owner, with = archive, origin.username, nil;
	if fields["withroom"] then
		local room = jid_split(fields["withroom"]);
		store = storagemanager.open("conference."..module.host, "muc_log", "archive");
		owner = room;
	elseif fields["with"] then
		with = jid_bare(fields["with"]);
	end
	local qstart = fields["start"] and datetime.parse(fields["start"]);
	local qend = fields["end"] and datetime.parse(fields["end"]);

	local qset = rsm.get(query);
	local qmax = math.min(qset and qset.max or 20, max_items);
	local reverse = qset and qset.before or false;
	local before, after = qset and qset.before, qset and qset.after;
	if type(before) ~= "string" or before == "" then before = nil; end

	local data, err = store:find(owner, {
		start = qstart; ["end"] = qend; with = with;
		limit = qmax + 1; before = before; after = after;
		reverse = reverse; total = true;
	});
	if not data then
		origin.send(st.error_reply(stanza, "cancel", "internal-server-error", err));
		return true;
	end
	local total = tonumber(err);

	local results, first, last = {}, nil, nil;
	local count, complete = 0, "true";
	for id, item, when in data do
		count = count + 1;
		if count > qmax then complete = nil; break; end
		local result = st.message({ to = stanza.attr.from, from = stanza.attr.to })
			:tag("result", { xmlns = xmlns_mam0, queryid = qid, id = id })
				:tag("forwarded", { xmlns = xmlns_forward })
					:tag("delay", { xmlns = xmlns_delay, stamp = datetime.datetime(when) }):up();
		if not st.is_stanza(item) then item = st.deserialize(item); end
		item.attr.xmlns = "jabber:client";
		result:add_child(item);
		results[count] = result;
		if not first then first = id; end
		last = id;
	end
	-- A reverse page was read newest first: oldest first on the wire.
	if reverse then
		for i = #results, 1, -1 do origin.send(results[i]); end
		first, last = last, first;
	else
		for i = 1, #results do origin.send(results[i]); end
	end
	origin.send(st.message({ to = stanza.attr.from, from = stanza.attr.to })
		:tag("fin", { xmlns = xmlns_mam0, queryid = qid, complete = complete })
			:add_child(rsm.generate { first = first, last = last, count = total }));
	origin.send(st.reply(stanza));
	return true;
end);
)LUA";
