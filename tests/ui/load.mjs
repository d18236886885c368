// Loads the page's modules (plain scripts) into one fresh context, as the
// packed page runs them; `run` evaluates an expression in that context.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ui = new URL('../../ui/', import.meta.url);

// The language modules come first, as in the page.
export function load(...modules) {
  const context = vm.createContext({ console });
  for (const m of ['i18n.js', 'lang/zh.js', 'lang/en.js', ...modules]) {
    const file = fileURLToPath(new URL(m, ui));
    vm.runInContext(readFileSync(file, 'utf8'), context, { filename: file });
  }
  return { run: code => vm.runInContext(code, context), context };
}
