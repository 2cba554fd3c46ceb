local i = 0
local hits = 0
while i < 1000000 do
  local s = "item" .. i
  if s == "item500" then hits = hits + 1 end
  i = i + 1
end
print(hits)
