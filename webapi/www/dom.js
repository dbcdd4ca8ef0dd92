// Building the page's elements. Texts always become text nodes: names,
// details and file names come from the main application and from the user,
// and must show as the characters they are, never as markup.

// el('li', {class: 'x'}, 'text', child, ...): an element with attributes
// and children; a string child is a text node, null/false is skipped.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function button(label, onclick, attrs = {}) {
  return el('button', { type: 'button', onclick, ...attrs }, label);
}

// Replaces what `node` holds.
export function fill(node, ...children) {
  node.replaceChildren();
  return append(node, children);
}

const pad = (n) => String(n).padStart(2, '0');

// Seconds since 1970 UTC in the browser's time zone.
export function dateTime(seconds) {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
         `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function day(seconds) {
  return dateTime(seconds).slice(0, 10);
}

export function duration(seconds) {
  const m = Math.round(seconds / 60);
  return m >= 60 ? `${Math.floor(m / 60)} h ${pad(m % 60)} min` : `${m} min`;
}
