-- zqls in Neovim's built-in LSP client, headless, on a copy of the examples:
-- diagnostics, hover, definition, completion, rename and formatting.
local zqls, folder = ZQLS, FOLDER
local function check(condition, what)
  if not condition then error(what, 2) end
end

local function run()
  vim.cmd('edit ' .. folder .. '/BLINK.ASC')
  local buffer = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({ cmd = { zqls }, root_dir = folder, name = 'zqls' })
  check(client ~= nil, 'zqls did not start')
  vim.lsp.buf_attach_client(buffer, client)
  check(vim.wait(10000, function()
    local c = vim.lsp.get_client_by_id(client)
    return c ~= nil and c.initialized
  end, 20), 'zqls did not initialize')

  -- An error typed into the buffer, then mended.
  local loop = vim.api.nvim_buf_get_lines(buffer, 12, 13, false)[1]
  vim.api.nvim_buf_set_lines(buffer, 12, 13, false, { 'LOOP     LDAA  PORTX' })
  check(vim.wait(10000, function() return #vim.diagnostic.get(buffer) == 1 end, 20), 'no diagnostic')
  local d = vim.diagnostic.get(buffer)[1]
  check(d.lnum == 12 and d.col == 15 and d.message == 'empty term or undefined symbol', vim.inspect(d))
  vim.api.nvim_buf_set_lines(buffer, 12, 13, false, { loop })
  check(vim.wait(10000, function() return #vim.diagnostic.get(buffer) == 0 end, 20), 'diagnostic not cleared')

  local function request(method, line, character, extra)
    local params = { textDocument = { uri = vim.uri_from_bufnr(buffer) }, position = { line = line, character = character } }
    for k, v in pairs(extra or {}) do params[k] = v end
    local answers = vim.lsp.buf_request_sync(buffer, method, params, 10000)
    check(answers ~= nil and answers[client] ~= nil, method .. ': no answer')
    check(answers[client].err == nil, method .. ': ' .. vim.inspect(answers[client].err))
    return answers[client].result
  end

  local hover = request('textDocument/hover', 12, 16)
  check(hover.contents.value:find('EQU symbol **PORTA** = $1000 (4096)', 1, true), vim.inspect(hover))
  local definition = request('textDocument/definition', 12, 16)
  check(definition.uri:match('ZQ4729.INC$') and definition.range.start.line == 7, vim.inspect(definition))
  local completion = request('textDocument/completion', 13, 9)
  local labels = {}
  for _, item in ipairs(completion.items) do labels[item.label] = item.detail end
  check(labels.EORA == 'IMM DIR EXT IDX IDY, 2-5 cycles', vim.inspect(labels.EORA))

  local edit = request('textDocument/rename', 11, 17, { newName = 'RAMTOP' })
  vim.lsp.util.apply_workspace_edit(edit, 'utf-16')
  check(vim.api.nvim_buf_get_lines(buffer, 11, 12, false)[1] == 'START    LDS   #RAMTOP         stack at the top of RAM',
    'rename not applied: ' .. vim.api.nvim_buf_get_lines(buffer, 11, 12, false)[1])
  local board = vim.fn.bufnr(folder .. '/BOARD.INC')
  check(board > 0 and vim.api.nvim_buf_get_lines(board, 3, 4, false)[1]:find('^RAMTOP%s+EQU'), 'rename not applied in BOARD.INC')

  local params = { textDocument = { uri = vim.uri_from_bufnr(buffer) }, options = { tabSize = 8, insertSpaces = true } }
  local answers = vim.lsp.buf_request_sync(buffer, 'textDocument/formatting', params, 10000)
  vim.lsp.util.apply_text_edits(answers[client].result, buffer, 'utf-16')
  check(vim.api.nvim_buf_get_lines(buffer, 11, 12, false)[1] == 'START     LDS       #RAMTOP               stack at the top of RAM',
    vim.api.nvim_buf_get_lines(buffer, 11, 12, false)[1])
  vim.lsp.stop_client(client)
end

local ok, failure = pcall(run)
if ok then
  io.stdout:write('zqls in Neovim: passed\n')
  vim.cmd('qa!')
else
  io.stderr:write('zqls in Neovim: ' .. tostring(failure) .. '\n')
  vim.cmd('cquit 1')
end
