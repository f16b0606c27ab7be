-- wrk's side of the command line's probe-rate figure: the requests tessaly-cli check sends on a
-- kept connection (request line, Host, Accept, User-Agent, Range), the range moving on by STEP.
--   wrk -t2 -c JOBS -d SECONDS -s probe_keepalive.lua URL -- HOST FROM STEP LEN WINDOWS
-- After WINDOWS requests the range starts again at FROM, so that it never leaves the file.

local host, from, step, len, windows
local made = -2  -- wrk builds two requests before it starts (to look at them) that are never sent

function init(args)
    host, from, step, len, windows = args[1], tonumber(args[2]), tonumber(args[3]), tonumber(args[4]),
        tonumber(args[5])
end

function request()
    made = made + 1
    local first = from + (made % windows) * step
    return "GET " .. wrk.path .. " HTTP/1.1\r\nHost: " .. host .. "\r\nAccept: */*\r\n" ..
        "User-Agent: tessaly-cli/1.0.0\r\nRange: bytes=" .. first .. "-" .. (first + len - 1) .. "\r\n\r\n"
end
