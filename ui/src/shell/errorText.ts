// The one way the page turns a failure into text: the back end rejects with strings, the page's
// own code throws Errors, and anything else is shown as JSON where it can be.

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err !== null && typeof err === 'object') {
    try {
      const json = JSON.stringify(err);
      if (typeof json === 'string') return json;
    } catch {
      // a cycle or a getter that throws: fall through
    }
  }
  return String(err);
}
