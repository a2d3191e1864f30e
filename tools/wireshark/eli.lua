-- Wireshark dissector for what the Pluck deployment puts on the wire: ELI messages in
-- fragments (transport header, ELI header, platform messages, Pluck requests and answers)
-- and the monitoring datagrams (plain text lines).
--
-- Load the copy in the build tree, which sits next to the deployment table generated from
-- cmake/Deployment.cmake (ports, PD ids, operation UIDs):
--     tshark -X lua_script:build/run/tools/wireshark/eli.lua -r capture.pcap
-- Without that table only the heuristic dissectors are registered, and UIDs stay unnamed.
--
-- Wireshark's Lua API offers no fragment reassembly for UDP, so the fragments are put
-- together here with the receivers' own rules: a slot per receiver and sender (platform id,
-- channel id), BEGIN opens it, MIDDLEs add, END completes; the whole message is dissected
-- in the frame of its last fragment, as Wireshark's reassembly does.

local PAYLOAD_SIZE = 65503 -- message bytes in a full fragment
local HEADER_SIZE = 20 -- ELI header
local SQL_CAPACITY = 65536 -- characters of a sql__string
local BEGIN, MIDDLE, END, BEGIN_END = 0x00, 0x10, 0x20, 0x30

-- The deployment table, from the file generated next to this script.
local function load_deployment()
    local source = debug.getinfo(1, "S").source
    local dir = source:match("^@(.*)[/\\][^/\\]*$") or "."
    local ok, table_or_error = pcall(dofile, dir .. "/eli_deployment.lua")
    if ok then
        return table_or_error
    end
    print("eli.lua: no deployment table next to this script (" .. tostring(table_or_error) ..
              "): load the copy in the build tree (build/<dir>/tools/wireshark/eli.lua);" ..
              " only the heuristic dissectors are registered")
    return nil
end
local deployment = load_deployment()

local eli = Proto("eli", "ECOA Logical Interface")
local mon = Proto("eli_mon", "ECOA monitoring line")

local part_names = {
    [BEGIN] = "BEGIN",
    [MIDDLE] = "MIDDLE",
    [END] = "END",
    [BEGIN_END] = "BEGIN-END"
}
-- The same names by the field's value (Wireshark shifts a masked field down).
local part_field_names = {[0] = "BEGIN", [1] = "MIDDLE", [2] = "END", [3] = "BEGIN-END"}
local domain_names = {[1] = "service operation", [2] = "platform"}
local platform_ids = {
    [1] = "PLATFORM_STATUS",
    [2] = "PLATFORM_STATUS_REQUEST",
    [3] = "UNKNOWN_OPERATION",
    [4] = "VERSIONED_DATA_PULL"
}
local status_names = {[0] = "PD_STATUS_DOWN", [1] = "PD_STATUS_UP"}

-- Names of the PDs and of the Pluck UIDs, from the deployment table.
local pd_names = {}
local uid_names = {}
local uid_client = {}
local port_client = {} -- the client whose Pluck traffic a port carries
if deployment then
    pd_names[deployment.pf_manager_pd_id] = "PF_Manager"
    pd_names[deployment.dbserver_pd_id] = "dbServer"
    for _, c in ipairs(deployment.clients) do
        pd_names[c.pd_id] = c.name
        uid_names[c.pluck_uid] = "Pluck of " .. c.name
        uid_client[c.pluck_uid] = c
        port_client[c.port_dbserver_tx] = c
        port_client[c.port_dbserver_rx] = c
    end
end

local f = {
    plid = ProtoField.uint8("eli.plid", "Platform id", base.DEC, nil, 0x0F),
    part = ProtoField.uint8("eli.part", "Message part", base.HEX, part_field_names,
                             0x30),
    chanid = ProtoField.uint8("eli.chanid", "Channel id", base.DEC, pd_names),
    counter = ProtoField.uint16("eli.counter", "Fragment counter", base.DEC),
    fragment_bytes = ProtoField.uint32("eli.fragment.bytes", "Message bytes in fragment", base.DEC),
    reassembled_in = ProtoField.framenum("eli.reassembled_in", "Reassembled in frame"),
    fragment_frames = ProtoField.string("eli.fragments", "Fragments in frames"),
    reassembled_length = ProtoField.uint32("eli.reassembled.length", "Reassembled message length",
                                           base.DEC),
    mark = ProtoField.uint16("eli.mark", "ECOA mark", base.HEX),
    version = ProtoField.uint8("eli.version", "Version", base.DEC),
    domain = ProtoField.uint8("eli.domain", "Domain", base.DEC, domain_names),
    logical_platform = ProtoField.uint32("eli.logical_platform", "Logical platform", base.DEC,
                                         pd_names),
    platform_msg = ProtoField.uint32("eli.platform_msg", "Platform message ID", base.DEC,
                                     platform_ids),
    uid = ProtoField.uint32("eli.uid", "Service operation UID", base.HEX, uid_names),
    payload_size = ProtoField.uint32("eli.payload_size", "Payload size", base.DEC),
    seq = ProtoField.uint32("eli.seq", "Sequence number", base.DEC),
    kind = ProtoField.string("eli.kind", "Message"),
    status = ProtoField.uint32("eli.pf.status", "PD status", base.DEC, status_names),
    deployment_id = ProtoField.uint32("eli.pf.deployment_id", "Deployment id", base.HEX),
    euid = ProtoField.uint32("eli.pf.euid", "Versioned data item (euid)", base.HEX,
                             {[0xFFFFFFFF] = "all items"}),
    sql_size = ProtoField.uint32("eli.sql.size", "Text length (current_size)", base.DEC),
    sql_text = ProtoField.string("eli.sql.text", "Text"),
    payload = ProtoField.bytes("eli.payload", "Payload")
}
eli.fields = {
    f.plid, f.part, f.chanid, f.counter, f.fragment_bytes, f.reassembled_in, f.fragment_frames,
    f.reassembled_length, f.mark, f.version, f.domain, f.logical_platform, f.platform_msg, f.uid,
    f.payload_size, f.seq, f.kind, f.status, f.deployment_id, f.euid, f.sql_size, f.sql_text,
    f.payload
}

local mf = {
    kind = ProtoField.string("eli_mon.kind", "Kind"),
    line = ProtoField.string("eli_mon.line", "Line")
}
mon.fields = {mf.kind, mf.line}

-- What the receiving programs refuse, and what they only log.
local function refusal(name, text, severity)
    return ProtoExpert.new(name, text, expert.group.MALFORMED, severity or expert.severity.ERROR)
end
local ex = {
    -- Not the sender's fault: the capture kept only the first bytes (tcpdump -s).
    truncated = ProtoExpert.new("eli.truncated", "Capture truncated (snap length)",
                                expert.group.UNDECODED, expert.severity.NOTE),
    short = refusal("eli.short", "Datagram shorter than the 4-byte transport header"),
    no_header = refusal("eli.no_header", "Too short for the 20-byte ELI header"),
    no_mark = refusal("eli.no_mark", "No ECOA mark (0xEC0A) in the ELI header"),
    size = refusal("eli.bad_size", "Impossible size"),
    sequence = refusal("eli.fragment_sequence", "Fragment out of sequence"),
    unknown_uid = refusal("eli.unknown_uid", "Unknown service operation UID"),
    unknown = refusal("eli.unhandled", "Not handled by the receiver", expert.severity.WARN),
    status = refusal("eli.odd_status", "PD status that counts as not available",
                    expert.severity.WARN)
}
eli.experts = {
    ex.truncated, ex.short, ex.no_header, ex.no_mark, ex.size, ex.sequence, ex.unknown_uid, ex.unknown,
    ex.status
}

-- Reassembly state. slots: per receiver and sender, the fragments of the message being
-- assembled (first pass only). done: per frame, what the first pass found, so that a later
-- pass (Wireshark's GUI re-dissects at random) shows the same.
local slots, done = {}, {}
function eli.init()
    slots, done = {}, {}
end

local function slot_key(pinfo, plid, chanid)
    return tostring(pinfo.dst) .. ":" .. pinfo.dst_port .. "/" .. plid .. "/" .. chanid
end

-- The payload: a counted text (sql__string).
local function dissect_sql(tvb, tree, offset, size)
    if size < 4 then
        tree:add_proto_expert_info(ex.size, "Payload of " .. size ..
                                       " bytes is too short for a text's 4-byte length")
        return nil
    end
    local n = tvb(offset, 4):uint()
    tree:add(f.sql_size, tvb(offset, 4))
    if n > SQL_CAPACITY or n > size - 4 then
        tree:add_proto_expert_info(ex.size, "Text length " .. n .. " exceeds " ..
                                       (n > SQL_CAPACITY and ("the capacity of " .. SQL_CAPACITY) or
                                           ("the " .. (size - 4) .. " bytes that follow")))
        return nil
    end
    if n == 0 then
        tree:add(f.sql_text, tvb(offset, 4), "")
        return ""
    end
    local range = tvb(offset + 4, n)
    local text = range:raw()
    tree:add(f.sql_text, range, text)
    return text
end

local function dissect_platform(tvb, tree, pinfo, id, size)
    local name = platform_ids[id]
    if name == nil then
        tree:add(f.kind, "platform message " .. id)
        tree:add_proto_expert_info(ex.unknown, "Platform message ID " .. id ..
                                       " is logged as unhandled by the PDs")
        return "platform message " .. id
    end
    tree:add(f.kind, name)
    local need = ({[1] = 8, [3] = 4, [4] = 4})[id] or 0
    if size < need then
        tree:add_proto_expert_info(ex.size, name .. " needs " .. need .. " payload bytes, has " ..
                                       size)
        return name
    end
    local info = name
    if id == 1 then
        local item = tree:add(f.status, tvb(HEADER_SIZE, 4))
        local st = tvb(HEADER_SIZE, 4):uint()
        if st ~= 0 and st ~= 1 then
            item:add_proto_expert_info(ex.status)
        end
        tree:add(f.deployment_id, tvb(HEADER_SIZE + 4, 4))
        info = info .. " " .. (status_names[st] or tostring(st))
    elseif id == 3 or id == 4 then
        tree:add(f.euid, tvb(HEADER_SIZE, 4))
    end
    return info
end

-- One whole ELI message in tvb; returns the text for the Info column.
local function dissect_message(tvb, pinfo, tree, chanid)
    local len = tvb:len()
    local t = tree:add(eli, tvb(), "ELI message (" .. len .. " bytes)")
    if len < HEADER_SIZE then
        t:add_proto_expert_info(ex.no_header, len .. " bytes, shorter than the ELI header")
        return "short message"
    end
    local h = t:add(eli, tvb(0, HEADER_SIZE), "ELI header")
    local mark = h:add(f.mark, tvb(0, 2))
    if tvb(0, 2):uint() ~= 0xEC0A then
        mark:add_proto_expert_info(ex.no_mark)
    end
    h:add(f.version, tvb(2, 1))
    local domain = tvb(3, 1):uint()
    h:add(f.domain, tvb(3, 1))
    h:add(f.logical_platform, tvb(4, 4))
    local id = tvb(8, 4):uint()
    if domain == 2 then
        h:add(f.platform_msg, tvb(8, 4))
    else
        h:add(f.uid, tvb(8, 4))
    end
    local payload_size = tvb(12, 4):uint()
    local ps = h:add(f.payload_size, tvb(12, 4))
    local seq = tvb(16, 4):uint()
    h:add(f.seq, tvb(16, 4))
    local size = len - HEADER_SIZE
    if payload_size ~= size then
        ps:add_proto_expert_info(ex.size, "Payload size " .. payload_size .. ", but " .. size ..
                                     " payload bytes")
        if payload_size < size then
            size = payload_size
        end
    end
    if domain == 2 then
        return dissect_platform(tvb, t, pinfo, id, size)
    end
    if domain ~= 1 then
        t:add(f.kind, "domain " .. domain)
        t:add_proto_expert_info(ex.unknown, "Domain " .. domain .. " is dropped by the receivers")
        return "domain " .. domain
    end
    local client = uid_client[id]
    local kind
    if deployment and chanid == deployment.dbserver_pd_id then
        kind = "Pluck answer"
    elseif client and chanid == client.pd_id then
        kind = "Pluck request"
    else
        kind = "Pluck message"
    end
    t:add(f.kind, kind)
    if client == nil then
        t:add_proto_expert_info(ex.unknown_uid, string.format(
                                    "Service operation UID 0x%08X is no Pluck UID of this deployment",
                                    id))
    else
        -- Each client's UID belongs on its own ports; the receiver drops it elsewhere.
        local owner = port_client[pinfo.dst_port]
        if owner and owner ~= client then
            t:add_proto_expert_info(ex.unknown_uid, string.format(
                                        "UID 0x%08X of %s sent to %s's port %d", id, client.name,
                                        owner.name, pinfo.dst_port))
            client = nil
        end
    end
    local text = dissect_sql(tvb, t, HEADER_SIZE, size)
    local info = kind .. " seq=" .. seq
    if client == nil then
        info = info .. string.format(", unknown UID 0x%08X", id)
    end
    if text == nil then
        info = info .. ", refused: bad text length"
    else
        if #text > 60 then
            info = info .. " (" .. #text .. " characters) " .. text:sub(1, 60) .. "..."
        else
            info = info .. " " .. text
        end
    end
    return info
end

local function set_info(pinfo, text)
    pinfo.cols.protocol = "ELI"
    pinfo.cols.info = text
end

-- The first pass: decide what a fragment does to its slot and what it completes.
local function first_pass(tvb, pinfo, part, key, content, truncated)
    local r = {}
    local slot = slots[key]
    -- A fragment the capture cut short, and the rest of its message, cannot be checked: the
    -- message is followed to its END, but neither reassembled nor refused.
    if truncated or (slot and slot.truncated) then
        r.truncated = true
        if part == BEGIN then
            slots[key] = {truncated = true}
        elseif part == MIDDLE then
            if slot then
                slot.truncated = true
            end
        else
            slots[key] = nil
        end
        return r
    end
    if part == BEGIN or part == BEGIN_END then
        if slot then
            r.discarded = slot.frames
            slots[key] = nil
        end
        if content < HEADER_SIZE then
            r.error = "no_header"
        elseif tvb(4, 2):uint() ~= 0xEC0A then
            r.error = "no_mark"
        elseif part == BEGIN then
            local expected = tvb(4 + 12, 4):uint() + HEADER_SIZE
            if content ~= PAYLOAD_SIZE then
                r.error = "BEGIN carries " .. content .. " message bytes, not " .. PAYLOAD_SIZE
            elseif expected <= PAYLOAD_SIZE or expected > 0xFFFFFFFF then
                r.error = "BEGIN of a message of " .. expected ..
                              " bytes, which fits in one fragment"
            else
                slots[key] = {
                    expected = expected,
                    bytes = tvb(4, content):bytes(),
                    frames = {pinfo.number}
                }
            end
        else
            local payload_size = tvb(4 + 12, 4):uint()
            if payload_size > PAYLOAD_SIZE - 1 then
                r.error = "BEGIN-END with payload size " .. payload_size .. " > " ..
                              (PAYLOAD_SIZE - 1)
            elseif content - HEADER_SIZE ~= payload_size then
                r.error = "payload size " .. payload_size .. ", but " .. (content - HEADER_SIZE) ..
                              " payload bytes"
            end
            r.whole = true
        end
    elseif slot == nil then
        r.error = part_names[part] .. " without a BEGIN before it"
    elseif part == MIDDLE then
        if content ~= PAYLOAD_SIZE then
            r.error = "MIDDLE carries " .. content .. " message bytes, not " .. PAYLOAD_SIZE
        elseif slot.bytes:len() + content > slot.expected then
            r.error = "MIDDLE goes past the " .. slot.expected .. " bytes of the message"
            slots[key] = nil
        else
            slot.bytes:append(tvb(4, content):bytes())
            table.insert(slot.frames, pinfo.number)
        end
        r.slot = slot
    else
        slots[key] = nil
        local total = slot.bytes:len() + content
        if total ~= slot.expected then
            r.error = "total of " .. total .. " bytes, not the " .. slot.expected .. " expected"
        else
            if content > 0 then
                slot.bytes:append(tvb(4, content):bytes())
            end
            table.insert(slot.frames, pinfo.number)
            r.message = slot.bytes
            r.frames = slot.frames
            for _, n in ipairs(slot.frames) do
                if n ~= pinfo.number then
                    done[n] = done[n] or {}
                    done[n].reassembled_in = pinfo.number
                end
            end
        end
    end
    return r
end

-- A fragment of a message that the capture cut short: what was captured of its headers,
-- and a note instead of the receivers' checks.
local function dissect_truncated(tvb, pinfo, t, part, cut)
    local len = tvb:len()
    local info = part_names[part]
    if cut then
        t:add_proto_expert_info(ex.truncated, string.format(
                                    "Capture truncated: %d of the datagram's %d bytes kept",
                                    len, tvb:reported_len()))
        info = info .. string.format(", capture truncated (%d of %d bytes)", len,
                                     tvb:reported_len())
    else
        t:add_proto_expert_info(ex.truncated,
                                "Fragment of a message that the capture cut short elsewhere")
        info = info .. ", fragment of a message cut short by the capture"
    end
    if (part == BEGIN or part == BEGIN_END) and len >= 4 + HEADER_SIZE then
        local h = t:add(eli, tvb(4, HEADER_SIZE), "ELI header")
        h:add(f.mark, tvb(4, 2))
        h:add(f.version, tvb(6, 1))
        h:add(f.domain, tvb(7, 1))
        h:add(f.logical_platform, tvb(8, 4))
        if tvb(7, 1):uint() == 2 then
            h:add(f.platform_msg, tvb(12, 4))
        else
            h:add(f.uid, tvb(12, 4))
        end
        h:add(f.payload_size, tvb(16, 4))
        h:add(f.seq, tvb(20, 4))
        info = info .. " seq=" .. tvb(20, 4):uint()
    end
    set_info(pinfo, info)
    return len
end

local function dissect_fragment(tvb, pinfo, tree)
    local len = tvb:len()
    local t = tree:add(eli, tvb(), "ECOA Logical Interface fragment")
    if len < 4 then
        pinfo.cols.protocol = "ELI"
        pinfo.cols.info = "short datagram (" .. len .. " bytes)"
        t:add_proto_expert_info(ex.short, len .. " bytes, shorter than the transport header")
        return len
    end
    local th = t:add(eli, tvb(0, 4), "Transport header")
    th:add(f.plid, tvb(0, 1))
    th:add(f.part, tvb(0, 1))
    th:add(f.chanid, tvb(1, 1))
    th:add(f.counter, tvb(2, 2))
    local plid = bit.band(tvb(0, 1):uint(), 0x0F)
    local part = bit.band(tvb(0, 1):uint(), 0x30)
    local chanid = tvb(1, 1):uint()
    local content = tvb:reported_len() - 4
    t:add(f.fragment_bytes, content)
    local cut = tvb:reported_len() > len

    local r = done[pinfo.number]
    if not pinfo.visited or r == nil or r.pass == nil then
        local first = first_pass(tvb, pinfo, part, slot_key(pinfo, plid, chanid), content, cut)
        r = done[pinfo.number] or {}
        for k, v in pairs(first) do
            r[k] = v
        end
        r.pass = true
        done[pinfo.number] = r
    end

    local info = part_names[part]
    if r.truncated then
        return dissect_truncated(tvb, pinfo, t, part, cut)
    end
    if r.discarded then
        t:add_proto_expert_info(ex.sequence, "A new message begins before the one of frames " ..
                                    table.concat(r.discarded, ", ") ..
                                    " was complete: that one is discarded")
    end
    if r.error == "no_header" then
        t:add_proto_expert_info(ex.no_header, content ..
                                    " message bytes, too few for the ELI header")
        set_info(pinfo, info .. ", too short for the ELI header")
        return len
    elseif r.error == "no_mark" then
        t:add_proto_expert_info(ex.no_mark)
        set_info(pinfo, info .. ", no ECOA mark")
        return len
    elseif r.error then
        local group = r.error:find("without a BEGIN") and ex.sequence or ex.size
        t:add_proto_expert_info(group, r.error)
        info = info .. ", refused: " .. r.error
    end

    if r.whole then
        local text = dissect_message(tvb(4):tvb(), pinfo, tree, chanid)
        set_info(pinfo, (r.error and (info .. "; ") or "") .. text)
    elseif r.message then
        local whole = r.message:tvb("Reassembled ELI message")
        t:add(f.fragment_frames, table.concat(r.frames, ", "))
        t:add(f.reassembled_length, whole:len())
        set_info(pinfo, dissect_message(whole, pinfo, tree, chanid) .. " [reassembled from " ..
                     #r.frames .. " fragments]")
    else
        if r.reassembled_in then
            t:add(f.reassembled_in, r.reassembled_in)
            info = info .. ", reassembled in frame " .. r.reassembled_in
        elseif not r.error then
            info = info .. " fragment of a message"
        end
        if (part == BEGIN or part == BEGIN_END) and content >= HEADER_SIZE and not r.error then
            -- Show the header of a multi-fragment message in its first fragment, too.
            local h = t:add(eli, tvb(4, HEADER_SIZE), "ELI header (first fragment)")
            h:add(f.seq, tvb(4 + 16, 4))
            h:add(f.payload_size, tvb(4 + 12, 4))
        end
        set_info(pinfo, info)
    end
    return len
end

function eli.dissector(tvb, pinfo, tree)
    return dissect_fragment(tvb, pinfo, tree)
end

function mon.dissector(tvb, pinfo, tree)
    local text = tvb():raw()
    local kinds = {["$3_"] = "module state", ["$4_"] = "container line", ["$5_"] = "module log"}
    local kind = kinds[text:sub(1, 3)] or "other"
    local t = tree:add(mon, tvb(), "ECOA monitoring line")
    t:add(mf.kind, kind)
    t:add(mf.line, tvb(), text)
    pinfo.cols.protocol = "ELI-MON"
    pinfo.cols.info = (text:gsub("\n$", ""))
    return tvb:len()
end

-- Heuristics for other ports: the first fragment of a message carries the ECOA mark; a
-- MIDDLE or END is taken when its sender has a message open.
local function eli_heuristic(tvb, pinfo, tree)
    local len = tvb:len()
    if len < 4 or bit.band(tvb(0, 1):uint(), 0xC0) ~= 0 then
        return false
    end
    local part = bit.band(tvb(0, 1):uint(), 0x30)
    if part == BEGIN or part == BEGIN_END then
        if len < 4 + HEADER_SIZE or tvb(4, 2):uint() ~= 0xEC0A then
            return false
        end
    elseif not done[pinfo.number] then
        local key = slot_key(pinfo, bit.band(tvb(0, 1):uint(), 0x0F), tvb(1, 1):uint())
        if slots[key] == nil then
            return false
        end
    end
    dissect_fragment(tvb, pinfo, tree)
    return true
end

local function mon_heuristic(tvb, pinfo, tree)
    if tvb:len() < 4 then
        return false
    end
    local head = tvb(0, 3):raw()
    if head ~= "$3_" and head ~= "$4_" and head ~= "$5_" then
        return false
    end
    mon.dissector(tvb, pinfo, tree)
    return true
end

eli:register_heuristic("udp", eli_heuristic)
mon:register_heuristic("udp", mon_heuristic)

if deployment then
    local udp = DissectorTable.get("udp.port")
    for _, port in ipairs(deployment.eli_ports) do
        udp:add(port, eli)
    end
    udp:add(deployment.monitoring_port, mon)
end
