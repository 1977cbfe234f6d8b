-- The Vim syntax file in Neovim, headless, on the grammar's fixture: the
-- file type found from the name and the syntax group of each kind of token.
vim.cmd('syntax on')
vim.cmd('edit ' .. os.getenv('ZQ_TOKENS'))
local function group(line, text)
  local l = vim.fn.getline(line)
  local col = string.find(l, text, 1, true)
  if not col then return 'no ' .. text end
  return vim.fn.synIDattr(vim.fn.synID(line, col, 1), 'name')
end
local cases = {
  {1, '*', 'zqCommentLine'}, {3, '*', 'zqCommentLine'}, {4, 'START', 'zqLabel'}, {4, 'LDS', 'zqMnemonic'},
  {4, '$00FF', 'zqHex'}, {4, 'stack', 'zqTrailingComment'}, {5, '%0000', 'zqBinary'}, {6, 'FCB', 'zqData'},
  {6, '12', 'zqDecimal'}, {7, '/HELLO', 'zqFccText'}, {7, 'WORLD', 'zqFccText'}, {7, 'the text', 'zqTrailingComment'},
  {8, "'A", 'zqCharacter'}, {10, 'a blank', 'zqTrailingComment'}, {11, 'NOP', 'zqNoOperand'},
  {11, 'no operand', 'zqTrailingComment'}, {12, 'MACRO', 'zqMacroKeyword'}, {13, '\\0', 'zqEscape'},
  {14, '\\.W', 'zqEscape'}, {14, 'DECA', 'zqNoOperand'}, {17, 'IFEQ', 'zqConditional'}, {20, 'INCLUDE', 'zqInclude'},
  {21, 'X', 'zqRegister'}, {23, 'equ', 'zqDirective'}, {24, 'ldaa', 'zqMnemonic'}, {26, 'END', 'zqDirective'},
}
local failures = {}
if vim.bo.filetype ~= 'zq4729' then table.insert(failures, 'filetype ' .. vim.bo.filetype) end
for _, c in ipairs(cases) do
  local got = group(c[1], c[2])
  if got ~= c[3] then table.insert(failures, string.format('line %d %s: %s, not %s', c[1], c[2], got, c[3])) end
end
if #failures > 0 then
  io.stderr:write(table.concat(failures, '\n') .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
