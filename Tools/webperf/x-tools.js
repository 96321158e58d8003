'use strict';
// What the tools that measure WebKitGTK on an X display share: reading their command line and a display of their own.
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// option(name, fallback): the value after name on the command line; all(name): the value after each name; flag(name):
// whether name is on it.
function commandLine(args = process.argv.slice(2)) {
    return {
        option: (name, fallback) => {
            const i = args.indexOf(name);
            return i >= 0 ? args[i + 1] : fallback;
        },
        all: (name) => args.flatMap((a, i) => (a === name ? [args[i + 1]] : [])),
        flag: (name) => args.includes(name),
    };
}

// Sets DISPLAY to the display given, or keeps the one set; with neither, starts Xvfb on a free number and returns its
// process (to be killed at the end).
async function display(given) {
    if (given) { process.env.DISPLAY = given; return null; }
    if (process.env.DISPLAY) return null;
    for (let n = 90; n < 130; ++n) {
        if (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) continue;
        const x = spawn('Xvfb', [`:${n}`, '-screen', '0', '3000x2000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
        process.env.DISPLAY = `:${n}`;
        for (let i = 0; i < 50 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); ++i) await sleep(100);
        return x;
    }
    throw new Error('no free display number for Xvfb');
}

module.exports = { commandLine, display };
