total = 0
local i = 0
while true do
  i = i + 1
  total = total + i
  if not (i < 10000000) then break end
end
print(total)
