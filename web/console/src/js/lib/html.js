// The console's one binding of its template tag to preact. Templates insert every value as
// text; nothing here or in the pages sets HTML from a string.
import { h, render } from '../vendor/preact.js';
import htm from '../vendor/htm.js';
import { useState } from '../vendor/hooks.js';

export const html = htm.bind(h);
export { render };
export { useEffect, useRef, useState } from '../vendor/hooks.js';

let lastId = 0;

// An element id unique in the document. The page renders several roots (top bar, notices, the
// page), and preact's own useId repeats its ids from one root to the next.
export function useUniqueId() {
  const [id] = useState(() => {
    lastId += 1;
    return `rz${lastId}`;
  });
  return id;
}
