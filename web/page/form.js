// The option form of a command, generated from its declaration in the
// command table, and the qxfx command line that the form stands for.
// An option is sent only when the user set it: a value other than its
// default, or any value for an option without one (some commands tell
// "given" from "absent", e.g. spatial-filter's --filter and --kernel).

// A slider only where its steps can reach every value of the range.
const kSliderSpan = 100000;

export function colourText(colorref) {
  const r = colorref & 0xff, g = (colorref >> 8) & 0xff, b = (colorref >> 16) & 0xff;
  return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
}

// Quotes a word for a POSIX shell when it needs it.
export function shellWord(word) {
  if (/^[A-Za-z0-9_.,:+=/@%-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

// The command line: `qxfx NAME --opt value ... [--region ...] INPUT OUTPUT`.
export function commandLine(command, options, regions, input, output) {
  const words = ['qxfx', command.name];
  for (const [name, text, isFlag] of options) {
    words.push(`--${name}`);
    if (!isFlag) words.push(text);
  }
  for (const [op, shape] of regions) {
    if (op) words.push('--region-op', op);
    words.push('--region', shape);
  }
  if (command.input === 'picture') words.push(input);
  if (command.output === 'picture') words.push(output);
  return words.map(shellWord).join(' ');
}

function element(tag, attributes = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'text') e.textContent = v;
    else if (k === 'className') e.className = v;
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function numberText(param, value) {
  return param.type === 'integer' ? String(Math.round(value)) : String(value);
}

// Each builder returns {node, read()} where read() gives the option's text,
// or null when it is not set.
function numberControl(param, onChange) {
  const box = element('input', { type: 'text', inputmode: 'decimal', id: `opt-${param.name}`, className: 'number' });
  const has = param.default !== undefined;
  box.value = has ? numberText(param, param.default) : '';
  if (!has) box.placeholder = param.default_text || 'not set';
  const parts = [];
  const span = param.max - param.min;
  if (Number.isFinite(span) && span > 0 && span <= kSliderSpan) {
    const slider = element('input', {
      type: 'range', id: `opt-${param.name}-slider`, min: param.min, max: param.max,
      step: param.type === 'integer' ? 1 : span / 1000,
    });
    slider.value = has ? param.default : param.min;
    slider.addEventListener('input', () => {
      box.value = numberText(param, Number(slider.value));
      onChange();
    });
    box.addEventListener('input', () => {
      if (box.value.trim() !== '' && Number.isFinite(Number(box.value))) slider.value = box.value;
    });
    parts.push(slider);
  }
  box.addEventListener('input', onChange);
  parts.push(box);
  return {
    node: element('span', { className: 'control' }, parts),
    read() {
      const text = box.value.trim();
      if (text === '') return null;
      if (has && Number(text) === param.default && text === numberText(param, param.default)) return null;
      return text;
    },
  };
}

function flagControl(param, onChange) {
  const box = element('input', { type: 'checkbox', id: `opt-${param.name}` });
  box.addEventListener('change', onChange);
  return { node: box, read: () => (box.checked ? '' : null), flag: true };
}

function choiceControl(param, onChange) {
  const select = element('select', { id: `opt-${param.name}` });
  const fallback = param.choices.find((c) => c.value === param.default);
  if (!fallback) select.append(element('option', { value: '', text: param.default_text || '(not set)' }));
  for (const c of param.choices) select.append(element('option', { value: c.name, text: c.name }));
  if (fallback) select.value = fallback.name;
  select.addEventListener('change', onChange);
  return {
    node: select,
    read: () => (select.value === '' || (fallback && select.value === fallback.name) ? null : select.value),
  };
}

function colourControl(param, onChange) {
  const input = element('input', { type: 'color', id: `opt-${param.name}` });
  const has = param.default !== undefined;
  const initial = has ? colourText(param.default) : '#000000';
  input.value = initial;
  const parts = [input];
  let use = null;
  if (!has) {
    use = element('input', { type: 'checkbox', id: `opt-${param.name}-use`, title: 'set this colour' });
    use.addEventListener('change', onChange);
    parts.unshift(use);
  }
  input.addEventListener('input', () => {
    if (use) use.checked = true;
    onChange();
  });
  return {
    node: element('span', { className: 'control' }, parts),
    read() {
      if (use) return use.checked ? input.value : null;
      return input.value.toLowerCase() === initial ? null : input.value;
    },
  };
}

// A grid of coefficients; the size menus rebuild it keeping what fits.
function kernelControl(param, onChange) {
  const use = element('input', { type: 'checkbox', id: `opt-${param.name}-use`, title: 'give this kernel' });
  if (param.required) {
    use.checked = true;
    use.disabled = true;
  }
  const sizes = [1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 15];
  const sizeMenu = (id) => {
    const s = element('select', { id });
    for (const n of sizes) s.append(element('option', { value: n, text: n }));
    s.value = 3;
    return s;
  };
  const rows = sizeMenu(`opt-${param.name}-rows`);
  const columns = sizeMenu(`opt-${param.name}-columns`);
  const grid = element('div', { className: 'kernel', id: `opt-${param.name}` });
  let values = [[0, 0, 0], [0, 1, 0], [0, 0, 0]];
  const build = () => {
    const r = Number(rows.value), c = param.square ? r : Number(columns.value);
    const next = [];
    for (let i = 0; i < r; ++i) next.push(Array.from({ length: c }, (_, j) => (values[i] && values[i][j]) || 0));
    values = next;
    grid.replaceChildren();
    grid.style.gridTemplateColumns = `repeat(${c}, 3.2em)`;
    values.forEach((row, i) => row.forEach((v, j) => {
      const cell = element('input', { type: 'text', inputmode: 'numeric', 'data-row': i, 'data-column': j });
      cell.value = String(v);
      cell.addEventListener('input', () => {
        values[i][j] = cell.value.trim();
        use.checked = true;
        onChange();
      });
      grid.append(cell);
    }));
  };
  for (const menu of [rows, columns]) menu.addEventListener('change', () => { build(); use.checked = true; onChange(); });
  use.addEventListener('change', onChange);
  build();
  const sizeParts = [rows];
  if (!param.square) sizeParts.push(' × ', columns);
  return {
    node: element('div', { className: 'control kernel-control' },
                  [element('span', {}, [use, ' rows ', ...sizeParts]), grid]),
    read: () => (use.checked ? values.map((row) => row.join(',')).join(';') : null),
  };
}

function textControl(param, onChange) {
  const input = element('input', { type: 'text', id: `opt-${param.name}` });
  if (param.type === 'points') input.placeholder = 'x,y;x,y;…';
  input.addEventListener('input', onChange);
  return { node: input, read: () => (input.value === '' ? null : input.value) };
}

// A second picture: the page loads the chosen file into the module and the
// option names it.
function pictureControl(param, onChange, hooks) {
  const input = element('input', { type: 'file', id: `opt-${param.name}`, accept: 'image/png,image/jpeg' });
  let name = null;
  input.addEventListener('change', async () => {
    const file = input.files[0];
    name = file ? await hooks.loadSecondPicture(param.name, file) : null;
    onChange();
  });
  return { node: input, read: () => name, picture: true };
}

const builders = {
  integer: numberControl, number: numberControl, flag: flagControl, choice: choiceControl,
  colour: colourControl, kernel: kernelControl, points: textControl, file: textControl,
  text: textControl, picture: pictureControl,
};

// Fills `container` with the form of `command`; returns {read()} giving
// [[name, text, isFlag, isPicture], ...] in the table's order.
export function buildForm(container, command, onChange, hooks = {}) {
  container.replaceChildren();
  const controls = [];
  for (const param of command.params) {
    const control = (builders[param.type] || textControl)(param, onChange, hooks);
    const label = element('label', { for: `opt-${param.name}`, text: `--${param.name}` });
    const help = element('div', { className: 'help', text: param.description || param.help });
    container.append(element('div', { className: 'param', 'data-param': param.name, 'data-type': param.type },
                             [label, control.node, help]));
    controls.push([param, control]);
  }
  return {
    read() {
      const out = [];
      for (const [param, control] of controls) {
        const text = control.read();
        if (text !== null) out.push([param.name, text, !!control.flag, !!control.picture]);
      }
      return out;
    },
  };
}
