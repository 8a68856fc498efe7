// A ring chart as SVG of named shares. The figures themselves are in a table beside it (the
// chart is one image to assistive technology, named by its label), so colour never carries
// them alone.
import { html } from '../lib/html.js';

const SIZE = 160;
const RADIUS = 64;
const WIDTH = 28;
const CENTRE = SIZE / 2;

function point(angle) {
  return [CENTRE + RADIUS * Math.sin(angle), CENTRE - RADIUS * Math.cos(angle)];
}

function arc(from, to) {
  const [x1, y1] = point(from);
  const [x2, y2] = point(to);
  const large = to - from > Math.PI ? 1 : 0;
  return `M ${x1.toFixed(3)} ${y1.toFixed(3)} A ${RADIUS} ${RADIUS} 0 ${large} 1 ${x2.toFixed(3)} ${y2.toFixed(3)}`;
}

// slices: [{ name, value, color }]; values are non-negative numbers.
export function PieChart({ label, slices }) {
  const total = slices.reduce((sum, s) => sum + Math.max(0, s.value), 0);
  const ring = (color, key) =>
    html`<circle key=${key} cx=${CENTRE} cy=${CENTRE} r=${RADIUS} fill="none" stroke=${color} stroke-width=${WIDTH} />`;
  let shapes;
  const shown = slices.filter(s => s.value > 0);
  if (total === 0) shapes = ring('var(--border)', 'empty');
  else if (shown.length === 1) shapes = ring(shown[0].color, shown[0].name);
  else {
    let start = 0;
    shapes = shown.map(s => {
      const end = start + (s.value / total) * 2 * Math.PI;
      const path = html`<path key=${s.name} d=${arc(start, end)} fill="none" stroke=${s.color} stroke-width=${WIDTH} />`;
      start = end;
      return path;
    });
  }
  return html`<svg class="pie-chart" viewBox=${`0 0 ${SIZE} ${SIZE}`} width=${SIZE} height=${SIZE} role="img" aria-label=${label}>
    ${shapes}
  </svg>`;
}
