// The box's page: one view per document of the web API, chosen by the
// location's hash so that the browser's Back key works and a view can be
// bookmarked.
import { call, NoAnswer } from './api.js';
import { el, button, fill, dateTime, day, duration } from './dom.js';

const view = document.getElementById('view');
const DAY = 86400;

// The load in progress; a newer one (another view, a retry) aborts it so a
// late answer never lands in the wrong view.
let current = null;

// Shows progress while `load` runs, then what it returns; on a failure the
// reason and a Retry button.
async function show(title, load) {
  if (current) current.abort();
  const controller = new AbortController();
  current = controller;
  const progress = el('p', { class: 'progress', role: 'status', id: 'progress' },
                      'Asking the box\u2026');
  fill(view, el('h1', {}, title), progress);
  try {
    const content = await load(controller.signal);
    if (controller.signal.aborted) return;
    fill(view, el('h1', {}, title), content);
  } catch (e) {
    if (controller.signal.aborted) return;
    const message = e instanceof NoAnswer || e.name === 'Failed' ? e.message
                                                                : `The page failed: ${e.message}`;
    fill(view, el('h1', {}, title),
         el('div', { class: 'problem', role: 'alert', id: 'problem' },
            el('p', {}, message),
            button('Retry', () => show(title, load), { class: 'primary', id: 'retry' })));
  }
  focusFirst();
}

// After a view changed, the remote control needs something focused in it.
function focusFirst() {
  if (document.activeElement && document.activeElement !== document.body &&
      document.contains(document.activeElement)) return;
  const first = view.querySelector('button, a[href], input');
  (first || view).focus();
}

const items = (list, render) => el('ul', { class: 'items' }, list.map(render));
const empty = (what) => el('p', { class: 'empty' }, what);

// Channels, fetched once per page for the search's "record" (a search
// result names its service, the reservation wants the channel number).
let channelCache = null;
async function channels(signal) {
  if (!channelCache) channelCache = (await call('web_channel', {}, { signal })).channels || [];
  return channelCache;
}

// ---- views

function channelView() {
  show('Channels', async (signal) => {
    const doc = await call('web_channel', {}, { signal });
    channelCache = doc.channels || [];
    if (!channelCache.length) return empty('The box has no channels.');
    return items(channelCache, (c) => el('li', { class: 'channel' },
      button([el('span', { class: 'number' }, String(c.number)), ' ',
              el('span', { class: 'name' }, c.name)],
             () => go(`epg/${c.number}/0`), { class: 'pick' }),
      el('div', { class: 'meta' }, `service ${c.service_id}, genre ${c.genre_index}`)));
  });
}

function eventItem(ev, chNum) {
  return el('li', { class: 'event' },
    el('div', { class: 'meta' }, `${dateTime(ev.start_time)} \u00b7 ${duration(ev.duration)}`),
    el('div', { class: 'name' }, ev.event_name),
    ev.event_detail ? el('div', { class: 'detail' }, ev.event_detail) : null,
    el('div', { class: 'row' },
      chNum ? button('Record\u2026', () => addForm(ev, chNum), { class: 'record' })
            : el('span', { class: 'meta' }, 'Channel unknown: cannot record')));
}

function epgView(chNum, when) {
  show(`Programme guide, channel ${chNum}`, async (signal) => {
    const fields = { ch_num: chNum };
    if (when > 0) fields.start_time = when;
    const doc = await call('web_epg', fields, { signal });
    const start = doc.start_time;
    return [
      el('div', { class: 'row' },
        button('\u25c0 Previous day', () => go(`epg/${chNum}/${start - DAY}`), { id: 'prev-day' }),
        el('span', { class: 'day', id: 'epg-day' }, day(start)),
        button('Next day \u25b6', () => go(`epg/${chNum}/${start + DAY}`), { id: 'next-day' })),
      (doc.EPGs || []).length ? items(doc.EPGs, (ev) => eventItem(ev, doc.ch_num))
                              : empty('No events on this day.'),
    ];
  });
}

function searchView(text) {
  const input = el('input', { type: 'search', id: 'search-text', name: 'search_name',
                              maxlength: 255, value: text, 'aria-label': 'Event name' });
  const form = el('form', { class: 'row', role: 'search' }, input,
                  el('button', { type: 'submit', class: 'primary' }, 'Search'));
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (input.value.trim()) go(`search/${encodeURIComponent(input.value)}`);
  });
  if (!text) {
    if (current) current.abort();
    fill(view, el('h1', {}, 'Search the programme guide'), form);
    input.focus();
    return;
  }
  show('Search the programme guide', async (signal) => {
    const doc = await call('web_epg', { search_name: text }, { signal });
    const list = doc.EPGs || [];
    // Only needed to record; a box that does not list its channels still
    // shows the results.
    const known = await channels(signal).catch(() => []);
    const chOf = (ev) => (known.find((c) => c.service_id === ev.service_id) || {}).number;
    return [form, list.length ? items(list, (ev) => eventItem(ev, chOf(ev)))
                              : empty('No event matches.')];
  });
}

// Adding a reservation for an event: the settings the box takes, then the
// box's own word on it (ret and ret_message, whose meaning is the box's).
function addForm(ev, chNum) {
  if (current) current.abort();
  const input = (name, value, attrs = {}) =>
    [el('label', { for: `add-${name}` }, name.replace('_', ' ')),
     el('input', { id: `add-${name}`, name, value, ...attrs })];
  const number = (name) => input(name, 0, { type: 'number', min: 0, step: 1 });
  const result = el('div', { id: 'add-result', 'aria-live': 'polite' });
  const form = el('form', { class: 'fields', id: 'add-form' },
    input('series_name', '', { maxlength: 116 }),
    number('res_type'), number('repeat'), number('mask'), number('dev_type'), number('gdir_index'),
    el('div', { class: 'row' },
      el('button', { type: 'submit', class: 'primary', id: 'add-submit' }, 'Record'),
      button('Back', () => history.back())));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const fields = { cmd: 'add', ch_num: chNum, event_id: ev.event_id, start_time: ev.start_time };
    for (const field of form.elements) if (field.name) fields[field.name] = field.value;
    fill(result, el('p', { class: 'progress', role: 'status', id: 'progress' }, 'Asking the box\u2026'));
    try {
      const doc = await call('web_reservation', fields, { post: true });
      if (!('ret' in doc)) throw new Error('the box answered with another document');
      fill(result, el('div', { class: 'result', id: 'ret' },
        el('p', {}, `The box answered: ret ${doc.ret}`),
        doc.ret_message !== undefined ? el('p', { class: 'ret-message' }, doc.ret_message) : null));
    } catch (err) {
      fill(result, el('div', { class: 'problem', role: 'alert', id: 'problem' }, err.message));
    }
  });
  fill(view, el('h1', {}, 'Record'),
    el('p', { class: 'name' }, ev.event_name),
    el('p', { class: 'meta' }, `channel ${chNum} \u00b7 ${dateTime(ev.start_time)} \u00b7 ${duration(ev.duration)}`),
    form, result);
  form.elements[0].focus();
}

function reservationView() {
  show('Reservations', async (signal) => {
    const doc = await call('web_reservation', { cmd: 'get_list' }, { signal });
    const list = doc.RESs || [];
    if (!list.length) return empty('Nothing is reserved.');
    return items(list, (r) => {
      const li = el('li', { class: 'reservation' },
        el('div', { class: 'meta' },
           `channel ${r.ch_num} \u00b7 ${dateTime(r.start_time)} \u00b7 ${duration(r.duration)}` +
           (r.dev_name ? ` \u00b7 to ${r.dev_name}` : '')),
        el('div', { class: 'name' }, r.event_name),
        r.series_name ? el('div', { class: 'series' }, `Series: ${r.series_name}`) : null,
        r.event_detail ? el('div', { class: 'detail' }, r.event_detail) : null);
      const actions = el('div', { class: 'row' },
        button('Delete\u2026', () => confirmDelete(r, actions), { class: 'delete' }));
      li.append(actions);
      return li;
    });
  });
}

// Asks in the page (a dialog of the browser would not suit a television)
// before deleting; then shows the box's result.
function confirmDelete(r, place) {
  const no = button('Keep it', () => reservationView(), { id: 'delete-cancel' });
  const yes = button('Delete', async () => {
    fill(place, el('p', { class: 'progress', role: 'status', id: 'progress' }, 'Asking the box\u2026'));
    try {
      const doc = await call('web_reservation',
        { cmd: 'delete', ch_num: r.ch_num, event_id: r.event_id, start_time: r.start_time },
        { post: true });
      if (!('ret' in doc)) throw new Error('the box answered with another document');
      fill(place, el('div', { class: 'result', id: 'ret' },
        `The box answered: ret ${doc.ret}`),
        button('Show the list again', () => reservationView(), { id: 'reload' }));
    } catch (err) {
      fill(place, el('div', { class: 'problem', role: 'alert', id: 'problem' }, err.message),
           button('Show the list again', () => reservationView(), { id: 'reload' }));
    }
    place.querySelector('button').focus();
  }, { class: 'danger', id: 'delete-confirm' });
  fill(place, el('div', { class: 'confirm', role: 'alertdialog', 'aria-label': 'Delete?' },
    el('p', {}, 'Delete the reservation of \u201c', r.event_name, '\u201d?'),
    el('div', { class: 'row' }, yes, no)));
  no.focus();
}

function mountLine(m) {
  return `${m.label || m.dev} \u00b7 ${m.path} \u00b7 ${m.fs_type}`;
}

function recordingsView() {
  show('Recordings', async (signal) => {
    const doc = await call('web_system_info', {}, { signal });
    const mounts = doc.mounts || [];
    const dirs = doc.dirs || [];
    if (!mounts.length) return empty('No storage is mounted.');
    return mounts.map((m) => el('section', { class: 'storage' },
      el('h2', {}, mountLine(m)),
      dirs.length ? items(dirs, (d, i) => el('li', { class: 'dir' },
        button(d, () => go(`files/${m.type}/${i}`), { class: 'pick' })))
                  : empty('No directories.')));
  });
}

function filesView(dev, dir) {
  show('Recorded files', async (signal) => {
    const doc = await call('web_play_list', { cmd: 1, dev_type: dev, gdir_index: dir }, { signal });
    const files = doc.FILEs || [];
    if (!files.length) return empty('No files in this directory.');
    return items(files, (f) => el('li', { class: 'file' },
      button(f.url, () => go(`info/${dev}/${dir}/${encodeURIComponent(f.url)}`), { class: 'pick' }),
      el('div', { class: 'meta' },
        `channel ${f.ch_num} \u00b7 ${dateTime(f.start_time)} \u00b7 ${duration(f.time)} \u00b7 ${f.f_size} bytes`)));
  });
}

function infoView(dev, dir, link) {
  show('Play information', async (signal) => {
    const doc = await call('web_play_list', { cmd: 2, dev_type: dev, gdir_index: dir, link }, { signal });
    return el('div', { class: 'play-info' },
      el('p', { class: 'name' }, doc.title),
      el('p', { class: 'meta' }, doc.link),
      el('div', { class: 'detail' }, doc.event_text));
  });
}

function systemView() {
  show('System information', async (signal) => {
    const doc = await call('web_system_info', {}, { signal });
    const mounts = doc.mounts || [];
    return [
      mounts.length ? items(mounts, (m) => el('li', { class: 'mount' },
        el('div', { class: 'name' }, mountLine(m)),
        el('meter', { min: 0, max: Math.max(m.total_mb, 1), value: m.used_mb,
                      'aria-label': `used on ${m.label || m.dev}` }),
        el('div', { class: 'meta' },
           `${m.used_mb} MB used of ${m.total_mb} MB, ${m.free_mb} MB free \u00b7 ${m.dev}`)))
                    : empty('No storage is mounted.'),
      el('p', { class: 'meta' }, `${doc.dir_count} directories`),
    ];
  });
}

function newsView() {
  show('News', async (signal) => {
    const doc = await call('web_news', {}, { signal });
    const list = doc.NEWS || [];
    if (!list.length) return empty('No news.');
    return items(list, (n) => el('li', { class: 'news' },
      el('div', { class: 'meta' }, `type ${n.news_type}`),
      el('div', { class: 'detail' }, n.text)));
  });
}

// ---- navigation

function go(route) {
  location.hash = route;
}

// A hand-typed location may hold a stray "%": take it as it stands.
function text(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

function route() {
  const [name, ...rest] = location.hash.slice(1).split('/');
  const int = (s) => Number.parseInt(s, 10) || 0;
  for (const a of document.querySelectorAll('nav a')) {
    a.classList.toggle('current', a.getAttribute('href') === `#${name}` ||
      (name === 'epg' && a.getAttribute('href') === '#channels') ||
      (['files', 'info'].includes(name) && a.getAttribute('href') === '#recordings'));
  }
  switch (name) {
    case 'epg': return epgView(int(rest[0]), int(rest[1]));
    case 'search': return searchView(text(rest.join('/')));
    case 'reservations': return reservationView();
    case 'recordings': return recordingsView();
    case 'files': return filesView(int(rest[0]), int(rest[1]));
    case 'info': return infoView(int(rest[0]), int(rest[1]), text(rest.slice(2).join('/')));
    case 'system': return systemView();
    case 'news': return newsView();
    default: return channelView();
  }
}

// A remote control has arrow keys and Enter: the arrows walk through what
// can be focused, in the order of the page; Enter works on links and
// buttons as it always does. In a text field, left and right move the caret.
function focusables() {
  return [...document.querySelectorAll('a[href], button:not([disabled]), input, select')]
    .filter((e) => e.getClientRects().length > 0);
}

document.addEventListener('keydown', (e) => {
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[e.key];
  if (!step || e.altKey || e.ctrlKey || e.metaKey) return;
  const active = document.activeElement;
  if (active && active.tagName === 'INPUT' && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return;
  const all = focusables();
  const at = all.indexOf(active);
  const next = all[at < 0 ? 0 : Math.min(Math.max(at + step, 0), all.length - 1)];
  if (!next) return;
  e.preventDefault();
  next.focus();
  next.scrollIntoView({ block: 'nearest' });
});

window.addEventListener('hashchange', route);
route();
