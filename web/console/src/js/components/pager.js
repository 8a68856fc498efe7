// The paging block under a table: first, previous, the page numbers around the current one,
// next, last, and the count. It follows the server's block: its flags enable the four buttons.
import { html } from '../lib/html.js';
import { Icon } from './icons.js';

const NUMBERS_SHOWN = 5;

function PageButton({ label, enabled, onPress, current, children }) {
  const press = () => {
    if (enabled) onPress();
  };
  return html`<button type="button" class="pager-button" aria-label=${label} aria-disabled=${enabled ? undefined : 'true'}
      aria-current=${current ? 'page' : undefined} onClick=${press}>
    ${children}
  </button>`;
}

// How many there are; a list whose block carries no total says what this page shows.
function countText(page, noun, one, shown) {
  if (page.Total === 1) return `1 ${one}`;
  if (page.Total > 1) return `${page.Total.toLocaleString('en')} ${noun}`;
  return `${shown} ${shown === 1 ? one : noun} on this page`;
}

// page: { PageIndex, PageCount, PageMsg, Total, FirstPage, Previous, Next, LastPage };
// noun, one: what the rows are ("accounts", "account"); shown: the rows on this page.
export function Pager({ page, noun, one, shown, onPage }) {
  const index = page.PageIndex;
  const count = page.PageCount;
  let first = Math.max(1, index - Math.floor(NUMBERS_SHOWN / 2));
  const last = Math.min(count, first + NUMBERS_SHOWN - 1);
  first = Math.max(1, last - NUMBERS_SHOWN + 1);
  const numbers = [];
  for (let n = first; n <= last; n += 1) numbers.push(n);

  return html`<p class="pager-count">${page.PageMsg} · ${countText(page, noun, one, shown)}</p>
    ${
      count > 1
        ? html`<nav class="pager" aria-label=${`Pages of ${noun}`}>
          <${PageButton} label="First page" enabled=${page.FirstPage} onPress=${() => onPage(1)}>
            <${Icon} name="chevronsLeft" small=${true} />
          <//>
          <${PageButton} label="Previous page" enabled=${page.Previous} onPress=${() => onPage(index - 1)}>
            <${Icon} name="chevronLeft" small=${true} />
          <//>
          <ul>
            ${numbers.map(
              n => html`<li key=${n}>
              <${PageButton} label=${`Page ${n}`} enabled=${n !== index} current=${n === index} onPress=${() => onPage(n)}>${n}<//>
            </li>`,
            )}
          </ul>
          <${PageButton} label="Next page" enabled=${page.Next} onPress=${() => onPage(index + 1)}>
            <${Icon} name="chevronRight" small=${true} />
          <//>
          <${PageButton} label="Last page" enabled=${page.LastPage} onPress=${() => onPage(count)}>
            <${Icon} name="chevronsRight" small=${true} />
          <//>
        </nav>`
        : null
    }`;
}
