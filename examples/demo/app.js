// A small Git client over the desktop bridge. Everything it shows it reads
// from git's own output formats, as the desktop side hands them over whole.
'use strict';

const bridge = window.__vantrope__;
const $ = (id) => document.getElementById(id);
const state = { repo: '', status: null, selected: null };

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  for (const c of children) node.append(c);
  return node;
}

function log(text, isError = false) {
  const line = el('div', { className: isError ? 'error' : '' });
  line.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
  $('log').prepend(line);
}

async function git(command, args = {}) {
  try {
    return await bridge.invoke(command, { repo: state.repo, ...args });
  } catch (error) {
    log(`${command}: ${error}`, true);
    throw error;
  }
}

// `git status --porcelain=v2 --branch -z`: NUL-ended records; a rename
// record ("2 ...") is followed by one more record holding the old path.
function parseStatus(text) {
  const out = { head: '', oid: '', upstream: '', ahead: 0, behind: 0, staged: [], changed: [], untracked: [], conflicted: [] };
  const records = text.split('\0');
  for (let i = 0; i < records.length; i++) {
    const r = records[i];
    if (!r) continue;
    if (r.startsWith('# ')) {
      const [key, ...rest] = r.slice(2).split(' ');
      const value = rest.join(' ');
      if (key === 'branch.head') out.head = value;
      else if (key === 'branch.oid') out.oid = value;
      else if (key === 'branch.upstream') out.upstream = value;
      else if (key === 'branch.ab') {
        const m = /^\+(\d+) -(\d+)$/.exec(value);
        if (m) { out.ahead = +m[1]; out.behind = +m[2]; }
      }
    } else if (r[0] === '1' || r[0] === '2') {
      // "1 XY sub mH mI mW hH hI path" / "2 XY sub mH mI mW hH hI Xscore path"
      const fields = r.split(' ');
      const xy = fields[1];
      const path = fields.slice(r[0] === '1' ? 8 : 9).join(' ');
      const from = r[0] === '2' ? records[++i] : null;
      if (xy[0] !== '.') out.staged.push({ path, code: xy[0], from });
      if (xy[1] !== '.') out.changed.push({ path, code: xy[1] });
    } else if (r[0] === 'u') {
      out.conflicted.push({ path: r.split(' ').slice(10).join(' '), code: 'U' });
    } else if (r[0] === '?') {
      out.untracked.push({ path: r.slice(2), code: '?' });
    }
  }
  return out;
}

function renderFiles(listId, files, mode, actions) {
  const list = $(listId);
  list.replaceChildren();
  $(`${listId}-count`).textContent = files.length ? `(${files.length})` : '';
  if (!files.length) {
    list.append(el('li', { className: 'empty', textContent: 'nothing here' }));
    return;
  }
  for (const f of files) {
    const name = el('span', { className: 'name', title: f.from ? `${f.from} → ${f.path}` : f.path,
                              textContent: f.path });
    name.addEventListener('click', () => showDiff(f.path, mode));
    const item = el('li', {}, el('span', { className: 'code', textContent: f.code }), name);
    for (const [label, fn, cls] of actions) {
      const b = el('button', { textContent: label, className: cls || '' });
      b.addEventListener('click', () => fn([f.path]));
      item.append(b);
    }
    list.append(item);
  }
}

function renderDiff(text) {
  const pre = $('diff');
  pre.replaceChildren();
  if (!text) {
    pre.append(el('span', { className: 'muted', textContent: 'No differences.' }));
    return;
  }
  for (const line of text.split('\n')) {
    let cls = '';
    if (line.startsWith('+++') || line.startsWith('---') || line.startsWith('diff ') || line.startsWith('index ')) cls = 'meta';
    else if (line.startsWith('@@')) cls = 'hunk';
    else if (line.startsWith('+')) cls = 'add';
    else if (line.startsWith('-')) cls = 'del';
    pre.append(el('span', { className: cls, textContent: line + '\n' }));
  }
}

async function showDiff(path, mode) {
  state.selected = { path, mode };
  $('diff-title').textContent = `Diff · ${path} (${mode})`;
  try {
    renderDiff(await git('git_diff', { file: path, mode }));
  } catch (error) {
    $('diff').textContent = String(error);
  }
}

async function refresh() {
  const [statusText, branchesText, remote] = await Promise.all([
    git('git_status'),
    git('git_branches'),
    // No remote named origin is a normal state here, not an error to log.
    bridge.invoke('git_remote_url', { repo: state.repo }).catch(() => ''),
  ]);
  const s = parseStatus(statusText);
  state.status = s;
  const where = s.head === '(detached)' ? `detached at ${s.oid.slice(0, 8)}` : s.head;
  const track = s.upstream ? ` → ${s.upstream} (↑${s.ahead} ↓${s.behind})` : ' (no upstream)';
  $('branch-line').textContent = where + track;
  $('remote-line').textContent = remote.trim() ? `origin: ${remote.trim()}` : 'no remote named origin';

  const select = $('branches');
  select.replaceChildren();
  for (const name of branchesText.split('\n').filter(Boolean)) {
    select.append(el('option', { value: name, textContent: name, selected: name === s.head }));
  }

  renderFiles('staged', s.staged, 'staged', [['−', unstage]]);
  renderFiles('changed', [...s.conflicted, ...s.changed], 'unstaged', [['+', stage], ['↺', discard, 'danger']]);
  renderFiles('untracked', s.untracked, 'untracked', [['+', stage]]);
  if (state.selected) showDiff(state.selected.path, state.selected.mode);
}

async function run(label, fn) {
  const buttons = document.querySelectorAll('button');
  buttons.forEach(b => (b.disabled = true));
  try {
    const out = await fn();
    log(`${label}: ${typeof out === 'string' && out.trim() ? out.trim() : 'done'}`);
  } catch (_) {
    // already in the log
  } finally {
    buttons.forEach(b => (b.disabled = false));
    if (state.repo) await refresh().catch(() => {});
  }
}

const stage = (files) => run('stage', () => git('git_stage', { files }));
const unstage = (files) => run('unstage', () => git('git_unstage', { files }));
function discard(files) {
  if (!confirm(`Throw away the unsaved changes of ${files.length === 1 ? files[0] : 'every file'}?`)) return;
  run('discard', () => git('git_discard', { files }));
}

async function openRepo(path) {
  state.repo = path;
  state.selected = null;
  try {
    state.repo = await git('git_check');  // the top-level folder
  } catch (_) {
    $('workspace').hidden = true;
    return;
  }
  $('repo').value = state.repo;
  localStorage.setItem('vantrope-demo-repo', state.repo);
  $('workspace').hidden = false;
  log(`opened ${state.repo}`);
  await refresh().catch(() => {});
}

function wire() {
  $('pick').addEventListener('click', async () => {
    try {
      const chosen = await bridge.invoke('plugin:dialog|open', { directory: true, title: 'Choose a repository' });
      if (chosen) openRepo(chosen);
    } catch (error) {
      log(`open dialog: ${error}`, true);
    }
  });
  $('repo-form').addEventListener('submit', (e) => { e.preventDefault(); openRepo($('repo').value.trim()); });
  $('refresh').addEventListener('click', () => refresh().catch(() => {}));
  $('pull').addEventListener('click', () => run('pull', () => git('git_pull')));
  $('push').addEventListener('click', () => run('push', () => git('git_push')));
  $('switch').addEventListener('click', () =>
    run('switch', () => git('git_switch', { branch: $('branches').value, create: false })));
  $('create-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const branch = $('new-branch').value.trim();
    if (!branch) return;
    run('create branch', async () => {
      const out = await git('git_switch', { branch, create: true });
      $('new-branch').value = '';
      return out;
    });
  });
  $('stage-all').addEventListener('click', () => stage(['.']));
  $('unstage-all').addEventListener('click', () => unstage(['.']));
  $('discard-all').addEventListener('click', () => discard(['.']));
  $('commit-form').addEventListener('submit', (e) => {
    e.preventDefault();
    run('commit', async () => {
      const out = await git('git_commit', { message: $('message').value });
      $('message').value = '';
      return out;
    });
  });
}

if (!bridge) {
  $('notice').hidden = false;
  $('notice').textContent = 'This page talks to the Vantrope desktop program: open it there (scripts/run.sh).';
  document.querySelectorAll('header button, header input').forEach(n => (n.disabled = true));
} else {
  wire();
  const last = localStorage.getItem('vantrope-demo-repo');
  if (last) openRepo(last);
}
