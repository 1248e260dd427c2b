-- The soak mix for wrk: wiki reads, listings, log reads, uploads, deletes and
-- compiles. Every answer's status is counted per kind; uploads and deletes
-- answered 200, and compiles with what they processed, go to a per-thread
-- ledger file that check.py compares with the server's final state.
local ledgerDir = os.getenv("SOAK_LEDGER") or "/tmp"
local docxPath = os.getenv("SOAK_DOCX") or ""
-- SOAK_NO_LOGS=1 turns log reads into listings: a diagnostic run that tells
-- memory held for ever-longer log answers apart from memory that leaks.
local noLogs = os.getenv("SOAK_NO_LOGS") == "1"
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("tid", counter)
end

local ledger, docx
local stored = {}   -- names answered 200 to an upload, not yet deleted by us
local seq = 0
local pending = {}  -- kinds of the requests in flight, oldest first
local ids = {}
for id in string.gmatch(os.getenv("SOAK_PAGES") or "MoE", "[^,]+") do table.insert(ids, id) end

function init(args)
  ledger = io.open(ledgerDir .. "/ledger-" .. tid .. ".txt", "w")
  ledger:setvbuf("line")
  if docxPath ~= "" then
    local f = io.open(docxPath, "rb")
    if f then docx = f:read("*a"); f:close() end
  end
  math.randomseed(tid * 7919)
end


local function multipart(name, content)
  local b = "soakBoundary7e3"
  local body = "--" .. b .. "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" .. name ..
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" .. content .. "\r\n--" .. b .. "--\r\n"
  return body, {["Content-Type"] = "multipart/form-data; boundary=" .. b}
end

-- run.sh gives every wrk thread exactly one connection, so a thread's
-- answers come back in the order of its requests and a FIFO of kinds pairs
-- them. Requests that change state are written to the ledger when sent, so
-- that check.py can tell answered operations from ones cut off at the end.
function request()
  local r = math.random(100)
  if r <= 30 then
    table.insert(pending, {"wiki"})
    if r <= 10 then return wrk.format("GET", "/api/wiki/page/" .. ids[math.random(#ids)]) end
    if r <= 20 then return wrk.format("GET", "/api/wiki/pages?q=a") end
    return wrk.format("GET", "/api/wiki/graph")
  elseif r <= 50 then
    table.insert(pending, {"list"})
    return wrk.format("GET", "/api/files")
  elseif r <= 62 then
    if noLogs then
      table.insert(pending, {"list"})
      return wrk.format("GET", "/api/files")
    end
    table.insert(pending, {"logs"})
    return wrk.format("GET", "/api/logs")
  elseif r <= 80 then
    seq = seq + 1
    local name, content
    if docx and seq % 5 == 0 then
      name = "soak-" .. tid .. "-" .. seq .. ".docx"
      content = docx
    else
      name = "soak-" .. tid .. "-" .. seq .. ".txt"
      content = string.rep(name .. "\n", 1 + seq % 50)
    end
    table.insert(pending, {"upload", name})
    ledger:write("sent upload ", name, "\n")
    local body, headers = multipart(name, content)
    return wrk.format("POST", "/api/files", headers, body)
  elseif r <= 97 and #stored > 0 then
    local i = math.random(#stored)
    local name = stored[i]
    stored[i] = stored[#stored]
    stored[#stored] = nil
    table.insert(pending, {"delete", name})
    ledger:write("sent delete ", name, "\n")
    return wrk.format("DELETE", "/api/files/" .. name)
  elseif r > 97 then
    table.insert(pending, {"compile"})
    ledger:write("sent compile\n")
    return wrk.format("POST", "/api/compile", nil, "")
  end
  table.insert(pending, {"list"})
  return wrk.format("GET", "/api/files")
end

function response(status, headers, body)
  local p = table.remove(pending, 1)
  local k = p and p[1] or "?"
  ledger:write(k, " ", status)
  if k == "upload" and status == 200 then
    ledger:write(" ", p[2])
    table.insert(stored, p[2])
  elseif k == "delete" then
    ledger:write(" ", p[2])
  elseif k == "compile" and status == 200 then
    -- "?" and the body's size when the count cannot be read from the answer.
    ledger:write(" ", body:match('"processed":(%d+)') or ("? " .. #body))
  end
  ledger:write("\n")
end
