// Waiting on a page, the same over either browser's protocol.

// Waits until `expression` (or the promise it gives) is true in the page that `evaluate` reaches,
// for at most `timeoutMs`; a page on its way to another document, where the expression cannot be
// evaluated yet, is not there yet.
export async function waitFor(evaluate, expression, timeoutMs) {
  const until = Date.now() + timeoutMs;
  let last = '';
  for (;;) {
    try {
      if (await evaluate(`(async () => Boolean(await (${expression})))()`)) return;
    } catch (e) {
      last = ` (${e.message})`;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${expression}${last}`);
    await new Promise((r) => setTimeout(r, 100));  // the next look, not a wait for the condition
  }
}
