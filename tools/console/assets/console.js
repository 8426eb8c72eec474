// The acquisition console's page: polls the console for the scanner's state, arms and
// disarms it, shows each image as it arrives and, large, with a window (centre and width)
// applied here to its 16-bit pixels.
'use strict';

const POLL_MS = 500;
const $ = (id) => document.getElementById(id);

const SEND_WORDS = {
  off: () => 'not sent: no PACS configured',
  waiting: () => 'waiting to be sent',
  sending: () => 'sending to the PACS',
  stored: () => 'stored in the PACS',
  outbox: (reason) => 'in the outbox: ' + reason,
  failed: (reason) => 'not stored: ' + reason,
};

const figures = new Map();  // image name -> its figure on the page
let lastStatus = null;
let polling = false;
let busy = false;  // an action is on its way
let actions = 0;    // counts finished actions: a poll sent before one ended is stale
let worklistEntries = [];

// A request to the console: JSON in and out. Resolves to {ok, status, body}.
async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = null;
  try {
    data = await response.json();
  } catch (e) {
    data = null;
  }
  if (response.status === 401) showLogin();
  return { ok: response.ok, status: response.status, body: data };
}

function showLogin() {
  $('login').hidden = false;
  $('console').hidden = true;
  setStatus('offline', 'Sign in to use the scanner');
}

function setStatus(state, text) {
  const status = $('status');
  status.className = 'state-' + state;
  status.textContent = text;
}

function problem(text, advice) {
  $('error').hidden = !text;
  $('error-text').textContent = text || '';
  $('error-advice').textContent = advice || '';
}

function patientWords(p) {
  if (!p || !p.patientName) return 'No patient chosen: the images get no patient data';
  const name = p.patientName.split('^').filter(Boolean).join(', ');
  let words = name;
  if (p.patientId) words += ' · ID ' + p.patientId;
  if (p.birthDate) words += ' · born ' + p.birthDate.replace(/^(\d{4})(\d{2})(\d{2})$/, '$1-$2-$3');
  if (p.accessionNumber) words += ' · accession ' + p.accessionNumber;
  return words;
}

function showStatus(s) {
  lastStatus = s;
  $('login').hidden = true;
  $('console').hidden = false;
  setStatus(s.state, s.text);
  $('arm').disabled = busy || s.armed;
  $('stop').disabled = busy || !s.armed;
  if (s.error) problem(s.error.text, s.error.advice);
  else problem('', '');
  $('patient-current').textContent = patientWords(s.patient);
  $('patient-save').disabled = s.armed;
  $('worklist-panel').hidden = !s.worklist;
  showImages(s.images);
}

function sendCaption(image) {
  const words = (SEND_WORDS[image.send.state] || SEND_WORDS.off)(image.send.reason);
  return image.name + (image.patientName ? ' · ' + image.patientName.replace(/\^/g, ' ') : '') + ' — ' + words;
}

function showImages(images) {
  const list = $('images');
  // Oldest first into the list's front: the newest ends up first.
  for (let i = images.length - 1; i >= 0; i--) {
    const image = images[i];
    let figure = figures.get(image.name);
    if (!figure) {
      figure = document.createElement('figure');
      const img = document.createElement('img');
      img.alt = image.name;
      if (image.preview) img.src = image.preview;
      img.addEventListener('click', () => openViewer(image.name));
      const caption = document.createElement('figcaption');
      const text = document.createElement('span');
      const retry = document.createElement('button');
      retry.type = 'button';
      retry.textContent = 'Send again';
      retry.hidden = true;
      retry.addEventListener('click', () => resend(image.name, retry));
      caption.append(text, ' ', retry);
      figure.append(img, caption);
      figures.set(image.name, figure);
      list.prepend(figure);
    }
    const text = figure.querySelector('figcaption span');
    text.textContent = sendCaption(image);
    text.className = 'send-' + image.send.state;
    figure.querySelector('figcaption button').hidden = !(image.send.state === 'outbox' || image.send.state === 'failed');
  }
}

async function poll() {
  if (polling) return;
  polling = true;
  const sentAfter = actions;
  try {
    const r = await call('GET', '/api/status');
    if (r.ok && r.body && sentAfter === actions && !busy) showStatus(r.body);
  } catch (e) {
    setStatus('offline', 'The console does not answer: is it still running?');
  } finally {
    polling = false;
  }
}

async function action(path) {
  busy = true;
  $('arm').disabled = true;
  $('stop').disabled = true;
  try {
    const r = await call('POST', path);
    if (r.ok && r.body) showStatus(r.body);
    else if (r.body && r.body.error) problem(r.body.error, r.body.advice);
  } catch (e) {
    problem('The console does not answer.', 'Check that it still runs, then reload the page.');
  } finally {
    busy = false;
    actions++;
    if (lastStatus) showStatus(lastStatus);
    await poll();
  }
}

async function resend(name, button) {
  button.disabled = true;
  try {
    const r = await call('POST', '/api/images/' + encodeURIComponent(name) + '/send');
    if (!r.ok && r.body && r.body.error) problem(r.body.error, 'Check the PACS, then try again.');
  } finally {
    button.disabled = false;
    poll();
  }
}

// ---- patient -------------------------------------------------------------------------------

function dicomDate(value) { return value ? value.replace(/-/g, '') : ''; }

async function savePatient(event) {
  event.preventDefault();
  const family = $('family-name').value.trim();
  const given = $('given-name').value.trim();
  const patient = {
    patientName: given ? family + '^' + given : family,
    patientId: $('patient-id').value.trim(),
    birthDate: dicomDate($('birth-date').value),
    sex: $('sex').value,
    accessionNumber: $('accession').value.trim(),
    referringPhysician: $('referring').value.trim(),
  };
  const r = await call('POST', '/api/patient', patient);
  $('patient-message').textContent = r.ok ? 'The next scan gets this patient.' : (r.body && r.body.error) || 'refused';
  $('patient-message').className = r.ok ? '' : 'error-text';
  if (r.ok && r.body) showStatus(r.body);
}

async function loadWorklist(event) {
  event.preventDefault();
  const date = dicomDate($('worklist-date').value);
  $('worklist-message').textContent = 'Asking the worklist server…';
  const r = await call('GET', '/api/worklist' + (date ? '?date=' + date : ''));
  const body = $('worklist').querySelector('tbody');
  body.replaceChildren();
  if (!r.ok || !r.body) {
    $('worklist-message').textContent = (r.body && r.body.error) || 'The worklist server did not answer.';
    return;
  }
  worklistEntries = r.body.entries;
  $('worklist-message').textContent = worklistEntries.length + ' scheduled';
  worklistEntries.forEach((e, index) => {
    const row = document.createElement('tr');
    for (const v of [e.patientName.replace(/\^/g, ' '), e.patientId, e.birthDate, e.requestedProcedureDescription,
                     e.scheduledDate + ' ' + e.scheduledTime, e.accessionNumber]) {
      const cell = document.createElement('td');
      cell.textContent = v;
      row.append(cell);
    }
    const cell = document.createElement('td');
    const choose = document.createElement('button');
    choose.type = 'button';
    choose.textContent = 'Choose';
    choose.addEventListener('click', () => chooseEntry(index));
    cell.append(choose);
    row.append(cell);
    body.append(row);
  });
}

async function chooseEntry(index) {
  const r = await call('POST', '/api/worklist/choose', { index });
  if (r.ok) poll();
  else $('worklist-message').textContent = (r.body && r.body.error) || 'refused';
}

// ---- service -------------------------------------------------------------------------------

async function readService() {
  $('service-message').textContent = 'Reading…';
  const r = await call('GET', '/api/service');
  const body = $('service-values').querySelector('tbody');
  body.replaceChildren();
  if (!r.ok || !r.body) {
    $('service-message').textContent = (r.body && r.body.error) || 'refused';
    return;
  }
  $('service-message').textContent = r.body.error || '';
  const rows = [['serial number', r.body.serial]];
  for (const v of r.body.readings)
    rows.push([v.name, v.error ? v.error : v.value.toFixed(2) + ' ' + v.unit]);
  for (const [name, value] of rows) {
    const row = document.createElement('tr');
    const a = document.createElement('th');
    const b = document.createElement('td');
    a.textContent = name;
    b.textContent = value;
    row.append(a, b);
    body.append(row);
  }
}

// ---- viewer: window centre and width on the 16-bit pixels -----------------------------------

const viewer = { pixels: null, width: 0, height: 0, max: 0 };

async function openViewer(name) {
  const image = lastStatus && lastStatus.images.find((i) => i.name === name);
  if (!image) return;
  const response = await fetch(image.pixels);
  if (!response.ok) {
    problem('The image ' + name + ' cannot be shown.', 'It may have been removed from the image folder.');
    return;
  }
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength !== image.width * image.height * 2) return;
  const view = new DataView(bytes);
  viewer.pixels = new Uint16Array(image.width * image.height);
  let max = 1;
  for (let i = 0; i < viewer.pixels.length; i++) {
    const v = view.getUint16(2 * i, true);
    viewer.pixels[i] = v;
    if (v > max) max = v;
  }
  viewer.width = image.width;
  viewer.height = image.height;
  viewer.max = max;
  const canvas = $('view');
  canvas.width = image.width;
  canvas.height = image.height;
  $('viewer-title').textContent = name;
  $('viewer').hidden = false;
  resetWindow();
}

function resetWindow() {
  $('window-centre').value = Math.round(viewer.max / 2);
  $('window-width').value = Math.max(1, viewer.max);
  render();
}

function render() {
  if (!viewer.pixels) return;
  const centre = Number($('window-centre').value);
  const width = Math.max(1, Number($('window-width').value));
  $('window-centre-value').textContent = centre;
  $('window-width-value').textContent = width;
  const low = centre - width / 2;
  const scale = 255 / width;
  const canvas = $('view');
  const context = canvas.getContext('2d');
  const out = context.createImageData(viewer.width, viewer.height);
  const data = out.data;
  for (let i = 0, j = 0; i < viewer.pixels.length; i++, j += 4) {
    let g = (viewer.pixels[i] - low) * scale;
    g = g < 0 ? 0 : g > 255 ? 255 : g;
    data[j] = data[j + 1] = data[j + 2] = g;
    data[j + 3] = 255;
  }
  context.putImageData(out, 0, 0);
}

function closeViewer() {
  $('viewer').hidden = true;
  viewer.pixels = null;
}

// ---- start ---------------------------------------------------------------------------------

async function signIn(event) {
  event.preventDefault();
  const r = await call('POST', '/api/login', { token: $('token').value });
  $('login-error').textContent = r.ok ? '' : (r.body && r.body.error) || 'refused';
  if (r.ok) poll();
}

document.addEventListener('DOMContentLoaded', () => {
  $('arm').addEventListener('click', () => action('/api/arm'));
  $('stop').addEventListener('click', () => action('/api/stop'));
  $('login-form').addEventListener('submit', signIn);
  $('patient-form').addEventListener('submit', savePatient);
  $('worklist-form').addEventListener('submit', loadWorklist);
  $('service-read').addEventListener('click', readService);
  $('window-centre').addEventListener('input', render);
  $('window-width').addEventListener('input', render);
  $('window-reset').addEventListener('click', resetWindow);
  $('viewer-close').addEventListener('click', closeViewer);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeViewer(); });
  const today = new Date();
  $('worklist-date').value = today.toISOString().slice(0, 10);
  poll();
  setInterval(poll, POLL_MS);
});
