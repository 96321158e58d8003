// Installation into a staging folder (DESTDIR): the app with its web view helper (and the helper's EGL module) and a
// link in bin/, the desktop entry and icon, and the LV2 and VST3 bundles where hosts look for them, each still
// loadable from there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {test} from 'node:test';

import {PLUGIN_URI, env, hasProgram, runOk, tempDir} from './support.mjs';

const APP = 'Quillbrae Comp Lite';
const LV2_BUNDLE = 'quillbrae-comp-lite.lv2'; // a folder name without spaces, as LV2 tools want it

function install(prefix) {
    const stage = tempDir('install');
    runOk('cmake', ['--install', env.build, '--prefix', prefix], {env: {DESTDIR: stage}, timeoutMs: 120000});
    return path.join(stage, prefix);
}

const isExecutableFile = f => fs.statSync(f).isFile() && (fs.statSync(f).mode & 0o111) !== 0;

test('a system install puts every piece where desktops and hosts find it, and the bundles load from there', () => {
    const root = install('/usr/local');
    const bin = path.join(root, 'bin', 'quillbrae-comp-lite');
    assert.ok(fs.lstatSync(bin).isSymbolicLink(), 'bin/quillbrae-comp-lite is a link');
    assert.ok(isExecutableFile(bin), 'the link leads to the app');
    const appDir = path.dirname(fs.realpathSync(bin));
    assert.equal(path.basename(fs.realpathSync(bin)), APP);
    for (const f of ['qb-webview-helper', 'qb-webview-egl-none.so'])
        assert.ok(isExecutableFile(path.join(appDir, f)), `the web view helper's ${f} sits beside the app`);

    const desktop = path.join(root, 'share', 'applications', 'quillbrae-comp-lite.desktop');
    assert.match(fs.readFileSync(desktop, 'utf8'), /^Exec=quillbrae-comp-lite$/m);
    assert.match(fs.readFileSync(desktop, 'utf8'), /^Icon=quillbrae-comp-lite$/m);
    const icon = fs.readFileSync(path.join(root, 'share', 'icons', 'hicolor', '256x256', 'apps', 'quillbrae-comp-lite.png'));
    assert.equal(icon.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [256, 256], 'the icon is 256 x 256 as its folder says');
    if (hasProgram('desktop-file-validate')) runOk('desktop-file-validate', [desktop]);

    const lv2 = path.join(root, 'lib', 'lv2', LV2_BUNDLE);
    for (const f of ['manifest.ttl', 'quillbrae-comp-lite.ttl', 'quillbrae-comp-lite-ui.ttl'])
        assert.ok(fs.existsSync(path.join(lv2, f)), `LV2 bundle holds ${f}`);
    for (const f of ['quillbrae-comp-lite.so', 'qb-webview-helper', 'qb-webview-egl-none.so'])
        assert.ok(isExecutableFile(path.join(lv2, f)), `LV2 bundle holds ${f}`);
    const info = runOk('lv2info', [PLUGIN_URI], {env: {LV2_PATH: `${path.dirname(lv2)}:/usr/lib/lv2`}});
    assert.match(info, /Name:\s+Quillbrae Comp Lite/);
    assert.ok(info.includes(`Binary:            file://${encodeURI(lv2)}/`), `lv2info reads the installed bundle:\n${info}`);
    const described = runOk(env.lv2host, ['--describe', PLUGIN_URI], {env: {LV2_PATH: path.dirname(lv2)}});
    // Five knobs and the host's bypass switch ("enabled").
    assert.equal(described.split('\n').filter(l => l.startsWith('param ')).length, 6);

    const vst3 = path.join(root, 'lib', 'vst3', `${APP}.vst3`);
    for (const f of [`${APP}.so`, 'qb-webview-helper', 'qb-webview-egl-none.so'])
        assert.ok(isExecutableFile(path.join(vst3, 'Contents', 'x86_64-linux', f)), `VST3 bundle holds ${f}`);
    const scan = runOk(env.vst3host, ['describe', vst3]);
    assert.match(scan, /^name Quillbrae Comp Lite$/m);
    assert.match(scan, /^vendorUrl https:\/\/quillbrae\.example$/m, 'hosts can show where the plugin comes from');
    assert.match(scan, /^vendorEmail support@quillbrae\.example$/m);
    assert.match(scan, /^parameterCount 6$/m);
});

test('under the /usr prefix the bundles go to lib/lv2 and lib/vst3, not to the multiarch library folder', () => {
    const root = install('/usr');
    assert.ok(fs.existsSync(path.join(root, 'lib', 'lv2', LV2_BUNDLE, 'manifest.ttl')));
    assert.ok(fs.existsSync(path.join(root, 'lib', 'vst3', `${APP}.vst3`, 'Contents', 'x86_64-linux', `${APP}.so`)));
    assert.ok(isExecutableFile(path.join(root, 'bin', 'quillbrae-comp-lite')));
});
