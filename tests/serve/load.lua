-- The load test's client for wrk: every connection walks through the library's listing, its
-- pictures and their thumbnails, and stops after its share of the requests. Every answer that is
-- not 200 or 304 is counted and printed at the end.
local paths = {}
local count_per_thread = tonumber(os.getenv("LOAD_REQUESTS_PER_THREAD") or "20000")
local slots = tonumber(os.getenv("LOAD_SLOTS") or "1000")
local token = os.getenv("LOAD_TOKEN")

function init(args)
  paths = {"/api/libraries", "/api/libraries/BMPUSER.RES"}
  for slot = 1, slots do
    paths[#paths + 1] = "/api/libraries/BMPUSER.RES/pictures/" .. slot .. ".png"
    paths[#paths + 1] = "/api/libraries/BMPUSER.RES/pictures/" .. slot .. "/thumb.png?box=64"
  end
  index = math.random(#paths)
  done = 0
  failed = 0
  wrk.headers["Authorization"] = "Bearer " .. token
end

function request()
  index = index % #paths + 1
  return wrk.format("GET", paths[index])
end

function response(status, headers, body)
  done = done + 1
  if status ~= 200 and status ~= 304 then
    failed = failed + 1
    if failed <= 3 then io.stderr:write("answer " .. status .. ": " .. body:sub(1, 200) .. "\n") end
  end
  if done >= count_per_thread then wrk.thread:stop() end
end
