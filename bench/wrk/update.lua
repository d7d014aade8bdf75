-- The member's own answer: accepted and declined in turn, going round the
-- offered events.
dofile((debug.getinfo(1, "S").source:match("^@(.-)[^/]*$") or "") .. "common.lua")

local requests = {}
local turn = 0

function init(args)
   local headers = {}
   for k, v in pairs(wrk.headers) do headers[k] = v end
   headers["Content-Type"] = "application/x-www-form-urlencoded"
   for _, id in ipairs(bench_events()) do
      for _, status in ipairs({ "zugesagt", "abgesagt" }) do
         local body = bench_form({ { "event_id", id }, { "status", status } })
         requests[#requests + 1] = wrk.format("POST", "/update", headers, body)
      end
   end
end

function request()
   turn = turn + 1
   return requests[turn % #requests + 1]
end
