// Requests to the box's CGI programs.
//
// A program that gets no answer from the main application, or refuses the
// request's fields, prints its header and nothing else: an empty body is
// that case, not an empty list.

export class NoAnswer extends Error {
  constructor() {
    super('The box gave no answer to this request: the main application did not answer, ' +
          'or the request was refused.');
    this.name = 'NoAnswer';
  }
}

export class Failed extends Error {
  constructor(message) {
    super(message);
    this.name = 'Failed';
  }
}

// Form fields as application/x-www-form-urlencoded: every name and value
// percent-encoded, so "&", "=", "+" and any non-ASCII character arrive as
// typed.
export function formBody(fields) {
  return Object.entries(fields)
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
    .join('&');
}

// One request; resolves to the parsed document. `fields` go in the query
// string (GET) or the body (POST). `signal` aborts it.
export async function call(program, fields = {}, { post = false, signal } = {}) {
  const body = formBody(fields);
  let url = `/cgi-bin/${program}`;
  const init = { method: post ? 'POST' : 'GET', cache: 'no-store', signal };
  if (post) {
    init.body = body;
    init.headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  } else if (body !== '') {
    url += `?${body}`;
  }
  let response;
  try {
    response = await fetch(url, init);
  } catch (e) {
    if (e.name === 'AbortError') throw e;
    throw new Failed(`The box could not be reached (${e.message}).`);
  }
  if (!response.ok) throw new Failed(`The box answered with HTTP status ${response.status}.`);
  const text = await response.text();
  if (text.trim() === '') throw new NoAnswer();
  try {
    return JSON.parse(text);
  } catch {
    throw new Failed('The box sent an answer that this page cannot read.');
  }
}
