// Every command the README shows runs as written. The commands are the lines of the README's code blocks (indented
// by four spaces); each is either run here, in bash, one after the other as a reader would type them, or listed below
// with the reason it is not. A command added to the README without either fails this test.
//
// They run as a new user would: a home of their own (so "~/.local", "~/.lv2" and the settings are private), the PATH
// with that home's ~/.local/bin, no LV2_PATH or MANPATH of the tester's, and a working folder where "build" is the
// build tree. The one command that needs root and writes under /usr/local is run with DESTDIR set to a staging folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {spawnSync} from 'node:child_process';
import {test} from 'node:test';

const source = process.env.QB_SOURCE_DIR;
const build = process.env.QB_BUILD_DIR;

const NOT_RUN = {
    'bash Tools/run.sh': 'installs packages, builds and starts the app until it is closed; the build this test runs in is its first part',
    'bash Tools/test.sh': 'runs every test, this one among them',
    'ctest --test-dir build -R readme --output-on-failure': 'runs this test',
};
// What a command must print, where its exit status alone would not show that it did its work.
const PRINTS = {
    'quillbrae-comp-lite --version': /^quillbrae-comp-lite \d+\.\d+\.\d+\nEditor rendering: /,
    'quillbrae-comp-lite --help': /^Usage: quillbrae-comp-lite/,
    'man quillbrae-comp-lite': /quillbrae-comp-lite\s+-\s+stereo\s+compressor/,
    'lv2info urn:quillbrae:comp-lite': /Name:\s+Quillbrae Comp Lite/,
};

function readmeCommands(text) {
    const out = [];
    const lines = text.split('\n');
    for (let i = 0; i < lines.length; ++i) {
        if (!lines[i].startsWith('    ') || lines[i].trim() === '') continue;
        // A list item's continuation is indented by two, a code block's line by four.
        out.push(lines[i].slice(4).replace(/\s+#\s.*$/, '').trim());
    }
    return out;
}

test('every command in the README runs as written', {timeout: 900000}, () => {
    const commands = readmeCommands(fs.readFileSync(path.join(source, 'README.md'), 'utf8'));
    assert.ok(commands.length >= 5, `found the README's commands: ${JSON.stringify(commands)}`);
    const top = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-readme-'));
    process.on('exit', () => fs.rmSync(top, {recursive: true, force: true}));
    const home = path.join(top, 'home'), work = path.join(top, 'work'), stage = path.join(top, 'stage');
    fs.mkdirSync(home);
    fs.mkdirSync(work);
    fs.symlinkSync(build, path.join(work, 'build'));
    const env = {...process.env, HOME: home, PATH: `${home}/.local/bin:${process.env.PATH}`, LC_ALL: 'C.UTF-8'};
    for (const k of ['LV2_PATH', 'VST3_PATH', 'MANPATH', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME']) delete env[k];

    let ran = 0;
    for (const command of commands) {
        if (command in NOT_RUN) {
            console.log(`# not run: ${command} (${NOT_RUN[command]})`);
            continue;
        }
        const extra = command === 'cmake --install build' ? {DESTDIR: stage} : {};
        const r = spawnSync('bash', ['-c', command], {cwd: work, env: {...env, ...extra}, encoding: 'utf8',
                                                      timeout: 300000, killSignal: 'SIGKILL', maxBuffer: 64 << 20});
        assert.equal(r.status, 0, `"${command}" failed (status ${r.status}, signal ${r.signal}):\n${r.stderr}${r.stdout}`);
        if (PRINTS[command]) assert.match(r.stdout, PRINTS[command], `"${command}" printed:\n${r.stdout}`);
        console.log(`# ran: ${command}`);
        ++ran;
    }
    assert.ok(fs.existsSync(path.join(stage, 'usr', 'local', 'bin', 'quillbrae-comp-lite')), 'the system install staged');
    for (const command of Object.keys(PRINTS))
        assert.ok(commands.includes(command), `the README no longer shows "${command}": update this test`);
    assert.ok(ran >= 5);
});
