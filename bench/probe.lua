-- wrk's side of the probe-rate figure: the check scan's request, byte for byte the same lines
-- in the same order (request line, Host, Accept, "Connection: close", Range). "Connection: close"
-- makes wrk open a new connection for every request, as the scan does.
--   wrk -t1 -c1 -d SECONDS -s probe.lua URL -- HOST FROM STEP LEN WINDOWS
-- The range moves on by STEP bytes per request from FROM, as the scan's does, and starts again
-- at FROM after WINDOWS requests, so that it never leaves the file.

local host, from, step, len, windows
local made = -2  -- wrk builds two requests before it starts (to look at them) that are never sent

function init(args)
    host, from, step, len, windows = args[1], tonumber(args[2]), tonumber(args[3]), tonumber(args[4]),
        tonumber(args[5])
end

function request()
    made = made + 1
    local first = from + (made % windows) * step
    return "GET " .. wrk.path .. " HTTP/1.1\r\nHost: " .. host .. "\r\nAccept: */*\r\nConnection: close\r\n" ..
        "Range: bytes=" .. first .. "-" .. (first + len - 1) .. "\r\n\r\n"
end
