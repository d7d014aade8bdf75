-- Shared by every load script: the headers every request carries and the
-- one machine-readable result line that bench/run.sh reads.
--
-- The session cookie is named after the client address; wrk's own port
-- would change that name with every connection, so each request claims the
-- address 127.0.0.1 through X-Forwarded-For, like the reverse proxy does.

wrk.headers["X-Forwarded-For"] = "127.0.0.1"
local session = os.getenv("BENCH_SESSION")
if session and session ~= "" then
   wrk.headers["Cookie"] = "session_token_127x0x0x1=" .. session
end

-- The event ids to go round, from BENCH_EVENTS ("16,17,18").
function bench_events()
   local ids = {}
   for id in string.gmatch(os.getenv("BENCH_EVENTS") or "", "%d+") do
      ids[#ids + 1] = id
   end
   assert(#ids > 0, "BENCH_EVENTS is empty")
   return ids
end

-- Form values in application/x-www-form-urlencoded.
function bench_form(fields)
   local parts = {}
   for _, kv in ipairs(fields) do
      local v = string.gsub(kv[2], "[^%w%-%._~ ]", function(c)
         return string.format("%%%02X", string.byte(c))
      end)
      parts[#parts + 1] = kv[1] .. "=" .. string.gsub(v, " ", "+")
   end
   return table.concat(parts, "&")
end

function done(summary, latency, requests)
   local e = summary.errors
   local seconds = summary.duration / 1e6
   io.write(string.format(
      "RESULT requests=%d seconds=%.3f rps=%.1f mean_us=%.1f p50_us=%d p99_us=%d "
         .. "non2xx3xx=%d socket_errors=%d\n",
      summary.requests, seconds, summary.requests / seconds, latency.mean,
      math.floor(latency:percentile(50)), math.floor(latency:percentile(99)),
      e.status, e.connect + e.read + e.write + e.timeout))
end
