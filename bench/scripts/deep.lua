-- Recursion 100,000 calls deep that makes a local and reads a global at every level.
total = 0
local function down(n)
  local mine = n
  total = total + mine
  if n > 0 then
    down(n - 1)
    total = total + mine
  end
end
down(100000)
io.write(total, "\n")
