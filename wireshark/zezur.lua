-- The ZE-ZUR box management protocol, for Wireshark and tshark.
--
-- A box serves requests on IPX socket 0x8116: the magic AB 1C, a function
-- code, the function's parameters. It answers to the socket the request
-- came from, a program's dynamic socket, with one or more packets whose
-- layout only the request tells; so each conversation (the program's
-- socket and the box) is followed, and a reply is decoded by the function
-- of the last request the program sent the box. Some dynamic sockets
-- belong to other dissectors (0x4001 and 0x4003 to the IPX message
-- protocol): there the box's packets are still the box's, and the rest
-- goes on to the dissector that had the socket.
--
-- Also IPX carried in UDP, as the emulator and IPX tunnelling servers
-- carry it: on the lab's UDP ports (20481 to 20484, its boxes and its file
-- server) and the tunnel server's (21300), and on any other that Decode As
-- gives "zezur_ipx_udp", a datagram that is a whole IPX packet, checksum
-- FFFF and a length field equal to its size, goes to IPX. The preference
-- zezur_ipx_udp.heuristic looks for such datagrams on every UDP port; it
-- is off, because a heuristic on all UDP is asked about every datagram
-- that no port claims, in every capture opened.
--
--   tshark -X lua_script:wireshark/zezur.lua -r capture.pcap
--   tshark -X lua_script:wireshark/zezur.lua -d udp.port==30000,zezur_ipx_udp -r ...
--   tshark -X lua_script:wireshark/zezur.lua -o zezur_ipx_udp.heuristic:TRUE -r ...

local zezur = Proto("zezur", "ZE-ZUR box management protocol")

local SOCKET = 0x8116
local MAGIC = 0xAB1C
local PAGE_REQUEST = 0xAB
local MAX_PACKET = 534
local NAME_SIZE = 48

-- code = {name, request length, parameter}
local functions = {
    [0x00] = {"list", 3},
    [0x01] = {"status", 3},
    [0x02] = {"version", 3},
    [0x03] = {"queue", 5, "queue_port"},
    [0x10] = {"reset", 3},
    [0x12] = {"nw_packet", 5, "nw_packet"},
    [0x14] = {"nw_timeout", 5, "nw_timeout"},
    [0x15] = {"machine_name", 51, "name"},
    [0x1F] = {"nw_search_mode", 5, "nw_search_mode"},
    [0x22] = {"portname", 51, "name"},
    [0x30] = {"network", 3},
    [0x39] = {"pserver", 3},
    [0x40] = {"nw_mode", 5, "nw_mode"},
    [0x41] = {"nw_mode_change", 5, "nw_mode_change"},
    [0x42] = {"login_fserver", 53, "slot_name"},
    [0x50] = {"polltime", 5, "polltime"},
    [0x51] = {"nw_job_wait", 5, "nw_job_wait"},
}
local function_names = {}
for code, f in pairs(functions) do function_names[code] = f[1] end

-- The port status bits, each as the status tables name it.
local status_bits = {
    {0x0001, "not_selected", "printer not selected"},
    {0x0002, "paper_empty", "paper empty"},
    {0x0008, "fault", "printer fault"},
    {0x0020, "engine_error", "engine error"},
    {0x0040, "controller_error", "controller error"},
    {0x0100, "enforced", "printing enforced"},
    {0x0200, "toner_empty", "toner empty"},
    {0x0400, "cover_open", "cover open"},
    {0x0800, "toner_low", "toner low"},
    {0x1000, "printing", "printing"},
    {0x2000, "paper_jam", "paper jam"},
}

local frame_types = {[1] = "IEEE 802.3", [2] = "Ethernet II", [3] = "IEEE 802.2"}
local modes = {[1] = "RPRINTER", [2] = "PSERVER"}
local search_modes = {[0] = "fixed", [4] = "auto"}
local results = {[0] = "done"}

local F = zezur.fields

F.magic = ProtoField.uint16("zezur.magic", "Magic", base.HEX)
F.code = ProtoField.uint8("zezur.function", "Function", base.HEX, function_names)
F.name = ProtoField.string("zezur.function_name", "Function name")
F.request_in = ProtoField.framenum("zezur.request_in", "Request in", base.NONE,
                                   frametype.REQUEST)
F.page = ProtoField.uint8("zezur.page_request", "Page request", base.HEX)
-- Request parameters.
F.queue_port = ProtoField.uint16("zezur.queue_port", "Port", base.DEC)
F.nw_packet = ProtoField.uint16("zezur.nw_packet", "Frame type", base.DEC, frame_types)
F.nw_timeout = ProtoField.uint16("zezur.nw_timeout", "Timeout", base.DEC)
F.nw_search_mode = ProtoField.uint16("zezur.nw_search_mode", "Search mode", base.DEC,
                                     search_modes)
F.nw_mode = ProtoField.uint16("zezur.nw_mode", "Mode", base.DEC, modes)
F.nw_mode_change = ProtoField.uint16("zezur.nw_mode_change", "Mode-change flag", base.DEC)
F.polltime = ProtoField.uint16("zezur.polltime", "Polling time", base.DEC)
F.nw_job_wait = ProtoField.uint16("zezur.nw_job_wait", "Job wait", base.DEC)
F.slot = ProtoField.uint16("zezur.slot", "File server slot", base.DEC)
F.setting_name = ProtoField.string("zezur.setting_name", "Name")
F.extra = ProtoField.bytes("zezur.extra", "Bytes beyond the record")
-- Write and reset results.
F.result = ProtoField.uint8("zezur.result", "Result", base.DEC, results)
-- PORT_STRUCT and PORT_LIST_STRUCT.
F.port_name = ProtoField.string("zezur.port.name", "Port name")
F.port_number = ProtoField.uint8("zezur.port.number", "Port number", base.DEC)
F.port_owner = ProtoField.string("zezur.port.owner", "Owner")
F.port_owner_address = ProtoField.string("zezur.port.owner_address", "Owner address")
F.port_status = ProtoField.uint16("zezur.port.status", "Status", base.HEX)
for _, b in ipairs(status_bits) do
    F["status_" .. b[2]] = ProtoField.bool("zezur.port.status." .. b[2], b[3], 16, nil, b[1])
end
F.port_conditions = ProtoField.string("zezur.port.conditions", "Conditions")
F.closing = ProtoField.none("zezur.closing", "Closing packet: the reply ends")
-- NETWORK_STRUCT.
F.net_netmask = ProtoField.ipv4("zezur.network.netmask", "Netmask")
F.net_gateway = ProtoField.ipv4("zezur.network.gateway", "Gateway")
F.net_ftp_password = ProtoField.uint8("zezur.network.ftp_password", "FTP password", base.HEX)
F.net_mname = ProtoField.string("zezur.network.machine_name", "Machine name")
F.net_portname = ProtoField.string("zezur.network.portname", "Port name")
F.net_esearch = ProtoField.uint8("zezur.network.nw_search_mode", "Search mode", base.DEC,
                                 search_modes)
F.net_etype = ProtoField.uint8("zezur.network.nw_packet", "Frame type", base.DEC, frame_types,
                               0x03)
F.net_timeout = ProtoField.uint16("zezur.network.nw_timeout", "Timeout", base.DEC)
F.net_mode = ProtoField.uint8("zezur.network.nw_mode", "Mode", base.DEC, modes, 0x03)
F.net_mode_change = ProtoField.bool("zezur.network.nw_mode_change", "Mode-change flag", 8, nil,
                                    0x04)
F.net_job_wait = ProtoField.uint16("zezur.network.nw_job_wait", "Job wait", base.DEC)
F.net_packet_num = ProtoField.uint16("zezur.network.nw_packet_num", "Packet number", base.DEC)
-- PSERVER_STRUCT.
F.ps_fserver = ProtoField.string("zezur.pserver.fserver", "Login file server")
F.ps_polltime = ProtoField.uint16("zezur.pserver.polltime", "Polling time", base.DEC)
F.ps_portname = ProtoField.string("zezur.pserver.portname", "Port name")
F.ps_psname = ProtoField.string("zezur.pserver.psname", "Print server name")
-- The version reply.
F.version_byte = ProtoField.uint8("zezur.version.byte", "Version byte", base.DEC)
F.version_word = ProtoField.uint16("zezur.version.word", "Version word", base.DEC)
-- QUEUE_STRUCT and JOB_STRUCT.
F.queue_state = ProtoField.uint8("zezur.queue.state", "Print state / job flag", base.DEC)
F.queue_forced = ProtoField.uint8("zezur.queue.forced_port", "Forced port", base.HEX,
                                  {[0xFF] = "none"})
F.job = ProtoField.none("zezur.job", "Job")
F.job_rank = ProtoField.uint16("zezur.job.rank", "Rank", base.DEC)
F.job_flags = ProtoField.uint8("zezur.job.flags", "Flags", base.HEX)
F.job_port = ProtoField.uint8("zezur.job.port", "Port", base.DEC, nil, 0x01)
F.job_owner = ProtoField.string("zezur.job.owner", "Owner")
F.job_size = ProtoField.uint32("zezur.job.size", "Size", base.DEC)

local E = {
    magic = ProtoExpert.new("zezur.bad_magic", "Not the box's magic AB 1C",
                            expert.group.MALFORMED, expert.severity.ERROR),
    length = ProtoExpert.new("zezur.bad_length", "Length does not fit the function",
                             expert.group.MALFORMED, expert.severity.ERROR),
    unknown = ProtoExpert.new("zezur.unknown_function", "A function the box does not know",
                              expert.group.MALFORMED, expert.severity.WARN),
    unterminated = ProtoExpert.new("zezur.unterminated", "Name without its terminator",
                                   expert.group.MALFORMED, expert.severity.WARN),
    no_request = ProtoExpert.new("zezur.no_request", "Reply to no request seen",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    too_long = ProtoExpert.new("zezur.too_long", "Longer than a box sends (534 bytes)",
                               expert.group.MALFORMED, expert.severity.WARN),
}
zezur.experts = {E.magic, E.length, E.unknown, E.unterminated, E.no_request, E.too_long}

-- Conversation state, built on the first pass over the packets and read
-- back on every later one: by frame, what a reply answers.
local conversations = {}   -- "client/box" -> {code, frame, jobs}
local by_client = {}       -- "client" -> the same, for a reply from another node of the box
local frames = {}          -- frame number -> {code, frame, rank}

function zezur.init()
    conversations, by_client, frames = {}, {}, {}
end

-- A 48-byte name field, read up to its terminator and never beyond.
local function name_at(tvb, tree, pinfo, f, at, size)
    size = size or NAME_SIZE
    local range = tvb(at, size)
    local bytes = range:bytes()
    local n = 0
    while n < size and bytes:get_index(n) ~= 0 do n = n + 1 end
    local text = n > 0 and tvb(at, n):string() or ""
    local item = tree:add(f, range, text)
    if n == size and size == NAME_SIZE then item:add_proto_expert_info(E.unterminated) end
    return text
end

local function ipx_address(tvb, at)
    return string.format("%s:%s:%s", tvb(at, 4):bytes():tohex(), tvb(at + 4, 6):bytes():tohex(),
                         tvb(at + 10, 2):bytes():tohex())
end

-- Dissects one record of a fixed size; false when the packet is too short
-- for it, and the expert info says so.
local function fits(tvb, tree, size)
    local len = tvb:len()
    if len < size then
        tree:add_proto_expert_info(E.length, string.format(
            "%d bytes, the record takes %d", len, size))
        return false
    end
    if len > size then tree:add(F.extra, tvb(size)) end
    return true
end

-- Whether the packet closes a reply of records of this size: its first
-- byte, that of the name, is 0.
local function closing(tvb, tree, size)
    if tvb:len() < 1 or tvb(0, 1):uint() ~= 0 then return false end
    tree:add(F.closing, tvb(0, 1))
    if tvb:len() < size then tree:add_proto_expert_info(E.length) end
    return true
end

local function port_record(tvb, pinfo, tree)
    if closing(tvb, tree, 111) then return "end" end
    if not fits(tvb, tree, 111) then return "short record" end
    local name = name_at(tvb, tree, pinfo, F.port_name, 0)
    tree:add(F.port_number, tvb(48, 1))
    name_at(tvb, tree, pinfo, F.port_owner, 49)
    tree:add(F.port_owner_address, tvb(97, 12), ipx_address(tvb, 97))
    local status = tvb(109, 2):le_uint()
    local st = tree:add_le(F.port_status, tvb(109, 2))
    local said = {}
    for _, b in ipairs(status_bits) do
        st:add_le(F["status_" .. b[2]], tvb(109, 2))
        if bit.band(status, b[1]) ~= 0 then said[#said + 1] = b[3] end
    end
    local conditions = #said > 0 and table.concat(said, ", ") or "ready"
    tree:add(F.port_conditions, tvb(109, 2), conditions)
    return name .. " " .. conditions
end

local function list_record(tvb, pinfo, tree)
    if closing(tvb, tree, 96) then return "end" end
    if not fits(tvb, tree, 96) then return "short record" end
    local name = name_at(tvb, tree, pinfo, F.port_name, 0)
    local owner = name_at(tvb, tree, pinfo, F.port_owner, 48)
    return owner ~= "" and name .. " owner " .. owner or name
end

local function version_record(tvb, pinfo, tree)
    if not fits(tvb, tree, 6) then return "short record" end
    tree:add(F.version_byte, tvb(0, 1))
    tree:add(F.version_byte, tvb(1, 1))
    tree:add(F.version_word, tvb(2, 2))
    tree:add(F.version_word, tvb(4, 2))
    return string.format("%d %d %d %d", tvb(0, 1):uint(), tvb(1, 1):uint(), tvb(2, 2):uint(),
                         tvb(4, 2):uint())
end

local function network_record(tvb, pinfo, tree)
    if not fits(tvb, tree, 126) then return "short record" end
    tree:add(F.net_netmask, tvb(0, 4))
    for i = 0, 3 do tree:add(F.net_gateway, tvb(4 + 4 * i, 4)) end
    tree:add(F.net_ftp_password, tvb(20, 1))
    local mname = name_at(tvb, tree, pinfo, F.net_mname, 21)
    name_at(tvb, tree, pinfo, F.net_portname, 69)
    tree:add(F.net_esearch, tvb(117, 1))
    tree:add(F.net_etype, tvb(118, 1))
    tree:add(F.net_timeout, tvb(119, 2))
    tree:add(F.net_mode, tvb(121, 1))
    tree:add(F.net_mode_change, tvb(121, 1))
    tree:add(F.net_job_wait, tvb(122, 2))
    tree:add(F.net_packet_num, tvb(124, 2))
    return mname
end

local function pserver_record(tvb, pinfo, tree)
    if not fits(tvb, tree, 482) then return "short record" end
    for slot = 0, 7 do
        name_at(tvb, tree, pinfo, F.ps_fserver, slot * NAME_SIZE)
    end
    tree:add(F.ps_polltime, tvb(384, 2))
    name_at(tvb, tree, pinfo, F.ps_portname, 386)
    return name_at(tvb, tree, pinfo, F.ps_psname, 434)
end

-- One packet of the job list; rank is the rank of its first job.
local function queue_packet(tvb, pinfo, tree, rank)
    local len = tvb:len()
    if len < 2 then
        tree:add_proto_expert_info(E.length, "a job-list packet has at least 2 bytes")
        return "short packet"
    end
    local state = tvb(0, 1):uint()
    tree:add(F.queue_state, tvb(0, 1))
    tree:add(F.queue_forced, tvb(1, 1))
    if (len - 2) % 47 ~= 0 then
        tree:add_proto_expert_info(E.length, "not a whole number of 47-byte jobs")
    end
    local jobs = math.floor((len - 2) / 47)
    for i = 0, jobs - 1 do
        local at = 2 + 47 * i
        local job = tree:add(F.job, tvb(at, 47))
        job:add(F.job_rank, rank + i)
        job:add(F.job_flags, tvb(at, 1))
        job:add(F.job_port, tvb(at, 1))
        local owner = name_at(tvb, job, pinfo, F.job_owner, at + 1, 8)
        job:add_le(F.job_size, tvb(at + 43, 4))
        job:append_text(string.format(": %d %s %d bytes", rank + i, owner, tvb(at + 43, 4):le_uint()))
    end
    if state == 0 and jobs == 0 then return "end" end
    return string.format("state %d, %d job%s", state, jobs, jobs == 1 and "" or "s")
end

local function result_packet(tvb, pinfo, tree)
    if tvb:len() ~= 1 then
        tree:add_proto_expert_info(E.length, "a result is one byte")
        if tvb:len() < 1 then return "no result" end
    end
    tree:add(F.result, tvb(0, 1))
    local r = tvb(0, 1):uint()
    return string.format("result %d%s", r, r == 0 and "" or " (refused)")
end

local readers = {
    [0x00] = list_record,
    [0x01] = port_record,
    [0x02] = version_record,
    [0x30] = network_record,
    [0x39] = pserver_record,
}

local function request(tvb, pinfo, tree, client, box)
    local len = tvb:len()
    if len == 1 and tvb(0, 1):uint() == PAGE_REQUEST then
        tree:add(F.page, tvb(0, 1))
        if not pinfo.visited then
            local c = conversations[client .. "/" .. box]
            if c then c.page = true end
        end
        return "page request"
    end
    if len < 3 then
        tree:add_proto_expert_info(E.length, "a request has at least 3 bytes")
        return "short request"
    end
    local magic = tree:add(F.magic, tvb(0, 2))
    if tvb(0, 2):uint() ~= MAGIC then magic:add_proto_expert_info(E.magic) end
    local code = tvb(2, 1):uint()
    local item = tree:add(F.code, tvb(2, 1))
    local f = functions[code]
    if not f then
        item:add_proto_expert_info(E.unknown)
        return string.format("function 0x%02X", code)
    end
    tree:add(F.name, f[1])
    if not pinfo.visited and tvb(0, 2):uint() == MAGIC then
        -- A request to every node (zezur-find's) is answered by each box
        -- from its own node.
        local c = {code = code, frame = pinfo.number, jobs = 0,
                   broadcast = box:lower():find("ffffffffffff$") ~= nil}
        conversations[client .. "/" .. box] = c
        by_client[client] = c
    end
    if len ~= f[2] then
        tree:add_proto_expert_info(E.length, string.format(
            "%d bytes, %s takes %d", len, f[1], f[2]))
        if len < f[2] then return f[1] .. " (short)" end
    end
    local p = f[3]
    if not p then return f[1] end
    if p == "name" then
        return string.format("set %s %s", f[1], name_at(tvb, tree, pinfo, F.setting_name, 3))
    elseif p == "slot_name" then
        tree:add(F.slot, tvb(3, 2))
        return string.format("set %s %d %s", f[1], tvb(3, 2):uint(),
                             name_at(tvb, tree, pinfo, F.setting_name, 5))
    end
    tree:add(F[p], tvb(3, 2))
    if code == 0x03 then return string.format("queue port %d", tvb(3, 2):uint()) end
    return string.format("set %s %d", f[1], tvb(3, 2):uint())
end

local function reply(tvb, pinfo, tree, client, box)
    local seen = frames[pinfo.number]
    if not pinfo.visited then
        local c = conversations[client .. "/" .. box]
        local latest = by_client[client]
        if latest and latest.broadcast and (not c or latest.frame > c.frame) then c = latest end
        c = c or latest
        if c then
            seen = {code = c.code, frame = c.frame, rank = c.jobs + 1}
            if c.code == 0x03 then
                c.jobs = c.jobs + math.max(0, math.floor((tvb:len() - 2) / 47))
            end
        end
        frames[pinfo.number] = seen or false
    end
    if not seen then
        tree:add_proto_expert_info(E.no_request)
        return "reply to no request"
    end
    tree:add(F.request_in, seen.frame)
    local f = functions[seen.code]
    tree:add(F.name, f[1]):set_generated()
    local read = readers[seen.code]
    local text
    if read then
        text = read(tvb, pinfo, tree)
    elseif seen.code == 0x03 then
        text = queue_packet(tvb, pinfo, tree, seen.rank)
    else
        text = result_packet(tvb, pinfo, tree)
    end
    return f[1] .. ": " .. text
end

local handed_over = {}   -- socket -> the dissector that had it

-- Calls another dissector. One of Wireshark's own that finds the packet
-- malformed (a length past its end) throws, and the throw would reach the
-- user as a Lua error of ours: it is flagged as Wireshark flags a
-- malformed packet instead.
local function call_other(other, tvb, pinfo, root)
    local ok, taken = pcall(other.call, other, tvb, pinfo, root)
    if ok then return taken end
    root:add_expert_info(PI_MALFORMED, PI_ERROR, "Malformed Packet")
    return tvb:len()
end

local function dissect(tvb, pinfo, root)
    -- IPX leaves its addresses and sockets in pinfo: "network.node" and
    -- the socket numbers.
    local src, dst = pinfo.src_port, pinfo.dst_port
    if src ~= SOCKET and dst ~= SOCKET then
        local other = handed_over[dst] or handed_over[src]
        if other then return call_other(other, tvb, pinfo, root) end
        return 0
    end
    pinfo.cols.protocol = "ZE-ZUR"
    local tree = root:add(zezur, tvb())
    local from, to = tostring(pinfo.src), tostring(pinfo.dst)
    local text
    if dst == SOCKET then
        text = request(tvb, pinfo, tree, from .. ":" .. src, to)
    else
        text = reply(tvb, pinfo, tree, to .. ":" .. dst, from)
    end
    if tvb:len() > MAX_PACKET then tree:add_proto_expert_info(E.too_long) end
    tree:append_text(": " .. text)
    pinfo.cols.info = text
    return tvb:len()
end

zezur.dissector = dissect

local sockets = DissectorTable.get("ipx.socket")
sockets:add(SOCKET, zezur)
-- A program's dynamic socket is one from 0x4000 to 0x7FFF; the dissector
-- IPX asks first is the lower socket's, that is the program's.
for socket = 0x4000, 0x7FFF do
    local other = sockets:get_dissector(socket)
    if other then
        handed_over[socket] = other
        sockets:add(socket, zezur)
    end
end

-- IPX in UDP. A datagram on one of these ports that is not a whole IPX
-- packet is left to the next dissector UDP asks, the other port's or the
-- data dissector.
local ipx_udp = Proto("zezur_ipx_udp", "IPX in UDP (ZE-ZUR)")
local ipx = Dissector.get("ipx")
-- The lab's boxes and its file server; the tunnel server.
local UDP_PORTS = "20481-20484,21300"

local function ipx_in_udp(tvb, pinfo, tree)
    local len = tvb:len()
    if len < 30 or tvb(0, 2):uint() ~= 0xFFFF or tvb(2, 2):uint() ~= len then return 0 end
    call_other(ipx, tvb, pinfo, tree)
    return len
end
ipx_udp.dissector = ipx_in_udp
local udp_ports = DissectorTable.get("udp.port")
udp_ports:add(UDP_PORTS, ipx_udp)
udp_ports:add_for_decode_as(ipx_udp)

-- The heuristic on all UDP is registered when the preference is first
-- turned on, never before: a registered Lua heuristic costs a call into
-- Lua for every datagram that no port claims, whatever it answers. Turned
-- off again, it stays registered (Lua cannot take it back) and says no at
-- once.
ipx_udp.prefs.heuristic = Pref.bool("Look for IPX on every UDP port", false,
    "Take a UDP datagram on any port for IPX when it is a whole IPX packet " ..
    "(checksum FFFF, its length field equal to its size). Off, IPX is looked " ..
    "for only on the ports " .. UDP_PORTS .. " and on those given by Decode As: " ..
    "a heuristic on all UDP slows the reading of every capture.")

local function ipx_anywhere(tvb, pinfo, tree)
    if not ipx_udp.prefs.heuristic then return false end
    return ipx_in_udp(tvb, pinfo, tree) > 0
end

local heuristic_registered = false
function ipx_udp.prefs_changed()
    if ipx_udp.prefs.heuristic and not heuristic_registered then
        ipx_udp:register_heuristic("udp", ipx_anywhere)
        heuristic_registered = true
    end
end
