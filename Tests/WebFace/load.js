'use strict';
// Loads page scripts into a fresh vm context, as plain scripts share one global in the page.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = path.resolve(__dirname, '..', '..', 'Source');

// files: names in Source/; globals: stand-ins put on the context first. Returns the context.
function loadPage(files, globals = {}) {
    const ctx = vm.createContext(Object.assign({ console }, globals));
    for (const f of files) {
        vm.runInContext(fs.readFileSync(path.join(SOURCE, f), 'utf8'), ctx, { filename: f });
    }
    return ctx;
}

module.exports = { loadPage, SOURCE };
