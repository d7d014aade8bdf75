-- The code check with the member's valid date code: a new session and a
-- redirect to the overview every time.
dofile((debug.getinfo(1, "S").source:match("^@(.-)[^/]*$") or "") .. "common.lua")

wrk.method = "POST"
wrk.path = "/verify"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = bench_form({
   { "name", os.getenv("BENCH_NAME") },
   { "email", os.getenv("BENCH_EMAIL") },
   { "code", os.getenv("BENCH_CODE") },
})
