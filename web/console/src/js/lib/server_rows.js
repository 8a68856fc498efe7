// Table rows that the server sends as HTML text (the overview's events and largest users) read
// as plain values: the text is parsed in a document of its own, which runs no script and loads
// nothing, and only each cell's text and the row's data attributes leave it.
// The rows' style attributes go first: the page's policy refuses them even in that document.
export function serverRows(text) {
  if (!text) return [];
  const plain = text.replace(/\sstyle="[^"]*"/g, '');
  const parsed = new DOMParser().parseFromString(`<table><tbody>${plain}</tbody></table>`, 'text/html');
  return Array.from(parsed.querySelectorAll('tbody > tr')).map(row => ({
    data: { ...row.dataset },
    cells: Array.from(row.cells).map(cell => cell.textContent.trim()),
  }));
}
