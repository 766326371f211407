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

// Leads that the layers on the way put before a failure's own words: the page's services
// ("Failed to get video info: "), older messages ("Failed: ", "Error: "), the back end's run of
// yt-dlp ("yt-dlp failed: ") and yt-dlp itself ("ERROR: ", "[youtube] abc123: ").
const LEADS = [/^failed to [^:\n]{1,60}:\s*/i, /^failed:\s*/i, /^error:\s*/i, /^yt-dlp failed:\s*/i, /^\[[\w:-]{1,40}\]\s*(?:[\w-]{1,64}:\s*)?/];

/** A failure's words without the leads stacked before them, from its first line. */
export function plainError(err: unknown): string {
  const text = errorText(err).trim();
  let line = text.split('\n', 1)[0].trim();
  for (let changed = true; changed; ) {
    changed = false;
    for (const lead of LEADS) {
      const next = line.replace(lead, '');
      if (next !== line && next !== '') {
        line = next;
        changed = true;
      }
    }
  }
  return line || text;
}

/** A message about a failed action: the page's own lead once, then the failure's words. */
export function failureMessage(lead: string, err: unknown): string {
  const words = plainError(err);
  return words ? `${lead}: ${words}` : lead;
}
