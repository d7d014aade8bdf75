-- The overview of the signed-in member whose session is BENCH_SESSION (a
-- member's or an administrator's), going round the events that are offered.
dofile((debug.getinfo(1, "S").source:match("^@(.-)[^/]*$") or "") .. "common.lua")

local requests = {}
local turn = 0

function init(args)
   for _, id in ipairs(bench_events()) do
      requests[#requests + 1] = wrk.format("GET", "/?event_id=" .. id)
   end
end

function request()
   turn = turn + 1
   return requests[turn % #requests + 1]
end
