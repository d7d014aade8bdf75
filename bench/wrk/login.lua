-- The sign-in form with the dummy address: a new date code is stored for
-- the member without an address and no mail is sent.
dofile((debug.getinfo(1, "S").source:match("^@(.-)[^/]*$") or "") .. "common.lua")

wrk.method = "POST"
wrk.path = "/login"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = bench_form({ { "name", os.getenv("BENCH_NAME") }, { "email", os.getenv("BENCH_EMAIL") } })
