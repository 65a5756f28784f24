// The page: Tarnwel's programs and controls, a player and the A/B switch, around the engine in
// an AudioWorklet (worklet.js). A second engine instance on this thread is the page's model of
// the settings: it answers the display texts, the descriptor and the state block, and every
// change is made to both, in the same form, so that both hold the same values.
//
// Works from file:// and from any static server, with no network: the module comes as base64
// text in tarnwel-wasm.js, and the worklet's code goes to addModule as a Blob.
'use strict';

(function tarnwelPage() {
  const $ = (id) => document.getElementById(id);
  const status = (text, kind = 'error') => {
    const box = $('status');
    box.hidden = !text;
    box.textContent = text || '';
    box.className = `message${kind === 'info' ? ' info' : ''}`;
  };

  const groups = [
    ['ec', 'Tape echo'], ['dl', 'Digital delay'], ['rv', 'Reverb'], ['sh', 'Shimmer'], ['', 'Output'],
  ];

  // What this browser lacks, or null.
  function missingFeature() {
    if (typeof WebAssembly !== 'object') return 'WebAssembly';
    if (typeof AudioContext === 'undefined' || typeof AudioWorkletNode === 'undefined') {
      return window.isSecureContext === false ? 'AudioWorklet, which browsers offer only to pages opened from the disk, from https or from localhost'
        : 'AudioWorklet';
    }
    return null;
  }

  // The SIMD128 build where the browser validates it (it computes the same samples, faster),
  // the plain one elsewhere.
  function wasmBytes() {
    const simd = TarnwelEngine.base64Bytes(window.TARNWEL_WASM_SIMD);
    page.simd = WebAssembly.validate(simd);
    return page.simd ? simd : TarnwelEngine.base64Bytes(window.TARNWEL_WASM);
  }

  // Loads the worklet's code (engine.js and worklet.js) into any audio context, live or offline,
  // as a data: URL: a page opened from the disk may fetch neither a file nor a Blob of its own.
  async function addWorklet(context) {
    const code = `(${defineTarnwelEngine})(globalThis);\n(${defineTarnwelWorklet})(globalThis);\n`;
    await context.audioWorklet.addModule(`data:text/javascript;charset=utf-8,${encodeURIComponent(code)}`);
  }

  // A Tarnwel node in the context: mode 'player' (the page's) or 'input' (an effect on its input).
  // Resolves when its engine is made; rejects with the module's reason when it cannot be.
  // start: { program, texts: [[index, text]...], player: { channels, listen, match, loop, play } }
  // applied before the first block.
  function makeNode(context, mode = 'player', bytes = wasmBytes(), start = {}) {
    const node = new AudioWorkletNode(context, 'tarnwel', {
      numberOfInputs: mode === 'input' ? 1 : 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { wasm: bytes, mode, program: start.program ?? -1, texts: start.texts || [], player: start.player },
    });
    return new Promise((resolve, reject) => {
      node.port.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'ready') {
          node.memoryAtStart = m.memory;
          resolve(node);
        }
        else if (m.type === 'error') reject(new Error(m.message));
      };
    });
  }

  const page = {
    addWorklet, makeNode, context: null, node: null, model: null, playing: false,
    sourceSeconds: 0, presetName: '', modified: false, lastLevel: null,
  };
  window.TarnwelPage = page;

  function dbText(gain) { return `${gain >= 1 ? '+' : '\u2212'}${Math.abs(20 * Math.log10(gain)).toFixed(1)} dB`; }
  function timeText(seconds) {
    const s = Math.max(0, seconds);
    return `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;
  }

  function post(message, transfer) { page.node.port.postMessage(message, transfer || []); }

  // --- the controls ---------------------------------------------------------------------------

  const controls = []; // per parameter: { update() }

  function shown(index) {
    const p = page.model.params[index];
    const text = page.model.display(index);
    return p.unit ? `${text} ${p.unit}` : text;
  }

  function changed() {
    page.modified = true;
    $('program-note').textContent = 'modified';
    updatePicture();
  }

  function setText(index, text) {
    if (!page.model.setText(index, text)) return false;
    post({ type: 'text', index, text });
    return true;
  }

  function buildControls() {
    const box = $('controls');
    box.textContent = '';
    const params = page.model.params;
    for (const [prefix, title] of groups) {
      const members = params.filter((p) => (prefix ? p.id.startsWith(prefix)
        : !groups.some(([g]) => g && p.id.startsWith(g))));
      if (members.length === 0) continue;
      const unit = document.createElement('div');
      unit.className = 'unit';
      const heading = document.createElement('h2');
      heading.textContent = title;
      unit.append(heading);
      for (const p of members) unit.append(buildControl(p));
      box.append(unit);
    }
  }

  function buildControl(p) {
    const row = document.createElement('div');
    row.className = 'control';
    const label = document.createElement('label');
    label.textContent = p.name;
    label.htmlFor = `param-${p.id}`;
    const out = document.createElement('output');
    out.id = `value-${p.id}`;
    let input;
    if (p.kind === 'choice') {
      input = document.createElement('select');
      p.choices.forEach((choice, k) => input.add(new Option(choice, String(k))));
      input.onchange = () => { setText(p.index, p.choices[Number(input.value)]); changed(); update(); };
    } else if (p.kind === 'bool') {
      input = document.createElement('input');
      input.type = 'checkbox';
      input.onchange = () => { setText(p.index, input.checked ? 'On' : 'Off'); changed(); update(); };
    } else {
      input = document.createElement('input');
      input.type = 'range';
      input.min = '0';
      input.max = '1000';
      input.oninput = () => {
        const x = Number(input.value) / 1000;
        page.model.setNormalised(p.index, x);
        post({ type: 'normalised', index: p.index, value: x });
        changed();
        update(false);
      };
      // A value typed in: the text box on a double click, read as tarnwel-render reads --set.
      out.title = 'Double-click to type a value';
      out.ondblclick = () => {
        const typed = window.prompt(`${p.name} (${p.unit || 'value'}, ${p.min} to ${p.max})`, shown(p.index));
        if (typed === null) return;
        try {
          const reading = TarnwelEngine.readTypedValue(p, typed);
          if (!setText(p.index, reading.text)) throw new Error(`${p.name} rejects '${typed}'`);
          status(reading.warning || '', 'info');
          changed();
          update();
        } catch (e) {
          status(e.message);
        }
      };
    }
    input.id = `param-${p.id}`;
    // A choice shows its text in its own box, which takes the value's room too.
    if (p.kind === 'choice') {
      input.className = 'wide';
      out.hidden = true;
    }
    function update(moveInput = true) {
      const plain = page.model.value(p.index);
      if (moveInput) {
        if (p.kind === 'choice') input.value = String(Math.round(plain));
        else if (p.kind === 'bool') input.checked = plain >= 0.5;
        else input.value = String(Math.round(page.model.normalised(p.index) * 1000));
      }
      out.textContent = p.kind === 'choice' ? '' : shown(p.index);
    }
    controls[p.index] = { update };
    update();
    row.append(label, input, out);
    return row;
  }

  function updateAll() { for (const c of controls) c.update(); }

  // --- programs, presets and the picture ------------------------------------------------------

  function pictureName(number, name) {
    const stem = name.replace(/[^A-Za-z0-9+]+/g, '-').replace(/^-+|-+$/g, '') || 'Program';
    return `${String(number).padStart(2, '0')}-${stem}.png`;
  }

  function updatePicture() {
    const figure = $('picture');
    const number = page.model.program();
    if (page.modified || page.sourceName !== 'demo') {
      figure.hidden = true;
      return;
    }
    const name = page.model.programs[number].name;
    const img = $('picture-img');
    img.onload = () => { figure.hidden = false; };
    img.onerror = () => { figure.hidden = true; };
    img.alt = `Waveform and spectrogram of the demo signal through ${name}`;
    $('picture-caption').textContent = `The demo signal through ${name}, as tarnwel-render renders it: ` +
      'waveform above a spectrogram (logarithmic frequency axis). The picture ends 12 s after the signal; ' +
      'a tail that rings on longer is faded out there, in the picture only: the player never fades it.';
    img.src = pictureName(number, name);
  }

  function selectProgram(number) {
    page.model.setProgram(number);
    post({ type: 'program', number });
    page.presetName = page.model.programs[number].name;
    page.modified = false;
    $('program').value = String(number);
    $('program').options[0].hidden = true;
    $('program-note').textContent = '';
    updateAll();
    updatePicture();
  }

  function savePreset() {
    const d = page.model.description;
    const bytes = TarnwelEngine.presets.encodeProgram({
      fxId: d.uniqueId, fxVersion: d.version, name: page.presetName, chunk: page.model.saveState(),
    });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    link.download = `Tarnwel-${page.presetName.replace(/[^A-Za-z0-9+-]+/g, '-') || 'preset'}.fxp`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    page.lastSaved = bytes;
  }

  // Applies a preset file's bytes; throws with the reason when they are none of Tarnwel's.
  function loadPreset(bytes, fileName) {
    const preset = TarnwelEngine.presets.decode(bytes);
    if (preset.form !== 'state' && preset.fxId !== page.model.description.uniqueId) {
      throw new Error(`${fileName} is a preset of another plug-in`);
    }
    if (!page.model.loadState(preset.chunk)) throw new Error(`Tarnwel rejected the state in ${fileName}`);
    post({ type: 'state', bytes: preset.chunk });
    page.presetName = preset.name || fileName.replace(/\.[^.]*$/, '');
    page.modified = true;
    // The program list shows the preset's own name while its settings hold.
    const shownName = $('program').options[0];
    shownName.textContent = `Preset: ${page.presetName}`;
    shownName.hidden = false;
    $('program').value = '';
    $('program-note').textContent = `loaded ${fileName}`;
    updateAll();
    updatePicture();
  }
  page.loadPreset = loadPreset;

  // --- the source and the player --------------------------------------------------------------

  function useSource(channels, name, label) {
    page.sourceSeconds = channels[0].length / page.context.sampleRate;
    page.sourceName = name;
    const copies = channels.map((c) => new Float32Array(c));
    post({ type: 'source', channels: copies }, copies.map((c) => c.buffer));
    $('source-name').textContent = label;
    $('demo').classList.toggle('chosen', name === 'demo');
    $('play').disabled = false;
    $('tail').hidden = true;
    updatePicture();
  }

  function useDemo() {
    useSource(TarnwelEngine.demoSignal(page.context.sampleRate), 'demo', 'the demo signal: plucked notes, a chord and a hit (6 s)');
  }

  async function useFile(file) {
    status('');
    try {
      const buffer = await page.context.decodeAudioData(await file.arrayBuffer());
      const channels = [buffer.getChannelData(0), buffer.getChannelData(Math.min(1, buffer.numberOfChannels - 1))];
      useSource(channels, file.name, `${file.name} (${buffer.duration.toFixed(1)} s${buffer.numberOfChannels === 1 ? ', mono' : ''})`);
    } catch (e) {
      status(`${file.name} cannot be decoded by this browser: ${e.message || 'not audio in a form it reads'}`);
    }
  }

  async function play() {
    if (page.playing) {
      post({ type: 'pause' });
      page.playing = false;
    } else {
      await page.context.resume();
      post({ type: 'play' });
      page.playing = true;
    }
    $('play').textContent = page.playing ? 'Pause' : 'Play';
  }

  function hear(which) {
    post({ type: 'listen', which });
    page.hearing = which;
    for (const [id, w] of [['hear-wet', 'wet'], ['hear-dry', 'dry']]) {
      $(id).classList.toggle('chosen', w === which);
      $(id).setAttribute('aria-pressed', String(w === which));
    }
  }

  function drawMeter(peak, rms) {
    const canvas = $('meter');
    const g = canvas.getContext('2d');
    const x = (level) => Math.max(0, Math.min(1, (20 * Math.log10(Math.max(level, 1e-6)) + 60) / 60)) * canvas.width;
    g.fillStyle = '#0c0c10';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = '#78beff';
    g.fillRect(0, 2, x(rms), canvas.height - 4);
    g.fillStyle = peak >= 1 ? '#ff5050' : '#ffaa5a';
    g.fillRect(Math.max(0, x(peak) - 2), 0, 3, canvas.height);
    $('level').textContent = peak > 0 ? `${(20 * Math.log10(peak)).toFixed(1)} dBFS` : '\u2212\u221e dBFS';
  }

  // What is heard, as a spectrum on a logarithmic frequency axis (40 Hz to 20 kHz, -100 to
  // 0 dBFS), drawn while the page is shown.
  function drawSpectrum() {
    const canvas = $('spectrum');
    const g = canvas.getContext('2d');
    const bins = new Float32Array(page.analyser.frequencyBinCount);
    const binHz = page.context.sampleRate / page.analyser.fftSize;
    const low = Math.log(40);
    const high = Math.log(20000);
    const draw = () => {
      page.analyser.getFloatFrequencyData(bins);
      g.fillStyle = '#0c0c10';
      g.fillRect(0, 0, canvas.width, canvas.height);
      g.strokeStyle = '#32323f';
      g.fillStyle = '#9a9aae';
      g.font = '10px sans-serif';
      for (const hz of [100, 1000, 10000]) {
        const x = (Math.log(hz) - low) / (high - low) * canvas.width;
        g.beginPath(); g.moveTo(x, 0); g.lineTo(x, canvas.height); g.stroke();
        g.fillText(hz >= 1000 ? `${hz / 1000}k` : String(hz), x + 2, 10);
      }
      g.beginPath();
      g.moveTo(0, canvas.height);
      for (let x = 0; x < canvas.width; ++x) {
        const hz = Math.exp(low + (high - low) * x / canvas.width);
        const db = bins[Math.min(bins.length - 1, Math.round(hz / binHz))];
        const y = Math.max(0, Math.min(1, -db / 100)) * canvas.height;
        g.lineTo(x, Number.isFinite(y) ? y : canvas.height);
      }
      g.lineTo(canvas.width, canvas.height);
      g.fillStyle = 'rgba(255, 170, 90, 0.55)';
      g.fill();
      requestAnimationFrame(draw);
    };
    requestAnimationFrame(draw);
  }

  function onLevel(m) {
    page.lastLevel = m;
    // Everything the engine needs was allocated before the first block: a module whose memory
    // grew while it played has broken that, and the page says so rather than glitch quietly.
    if (m.memory !== page.node.memoryAtStart && !page.memoryWarned) {
      page.memoryWarned = true;
      status(`The engine's memory grew while it played (${page.node.memoryAtStart} to ${m.memory} bytes); audio may have glitched. Please report this.`);
    }
    drawMeter(m.peak, m.rms);
    if (!page.seeking) $('seek').value = String(Math.round(1000 * m.position / Math.max(page.sourceSeconds, 1e-9)));
    $('time').textContent = `${timeText(m.tail >= 0 ? page.sourceSeconds : m.position)} / ${timeText(page.sourceSeconds)}`;
    const matchOn = $('match').checked;
    let gain;
    if (!matchOn) gain = 'true levels: neither signal is turned down';
    else if (m.measuring) gain = 'measuring the levels\u2026';
    else if (m.wetGain < 1) gain = `processed ${dbText(m.wetGain)} to match the dry`;
    else if (m.dryGain < 1) gain = `dry ${dbText(m.dryGain)} to match the processed`;
    else gain = 'processed and dry at the same level';
    $('gain').textContent = gain;
    const tail = $('tail');
    tail.hidden = m.tail < 0;
    if (m.tail >= 0) {
      tail.textContent = m.sustains
        ? `The tail has sounded for ${m.tail.toFixed(0)} s after the end of the source and is not dying away: this setting feeds itself back (it self-oscillates). It is not faded out; press Pause to stop it.`
        : `Tail: ${m.tail.toFixed(1)} s after the end of the source; it plays until it has died away (2 s below \u221290 dBFS), never faded out.`;
    }
  }

  function onMessage(event) {
    const m = event.data;
    if (m.type === 'level') onLevel(m);
    else if (m.type === 'ended') {
      page.playing = false;
      $('play').textContent = 'Play';
    } else if (m.type === 'memory') page.onMemory?.(m);
    else if (m.type === 'log') console.warn(`tarnwel.wasm: ${m.line}`);
    else if (m.type === 'error') status(m.message);
  }

  // --- start ----------------------------------------------------------------------------------

  async function start() {
    const missing = missingFeature();
    if (missing) {
      const box = $('unsupported');
      box.hidden = false;
      box.textContent = `This page plays Tarnwel live, which needs ${missing}: this browser does not offer it. ` +
        'A current Chrome, Edge, Firefox or Safari does. ';
      const link = document.createElement('a');
      link.href = 'recordings.html';
      link.textContent = 'The recordings of every program play in any browser.';
      box.append(link);
      return;
    }
    try {
      const bytes = wasmBytes();
      page.context = new AudioContext({ latencyHint: 'playback' });
      page.model = (await TarnwelEngine.load(bytes, (line) => console.warn(line))).create(page.context.sampleRate, 128);
      await addWorklet(page.context);
      page.node = await makeNode(page.context, 'player', bytes);
    } catch (e) {
      status(`Tarnwel could not start: ${e.message || e}. Nothing will play; reloading the page tries again.`);
      return;
    }
    page.node.port.onmessage = onMessage;
    page.node.connect(page.context.destination);
    page.analyser = page.context.createAnalyser();
    page.analyser.fftSize = 8192;
    page.analyser.smoothingTimeConstant = 0.8;
    page.node.connect(page.analyser);
    drawSpectrum();
    $('engine').textContent = `The engine runs as ${page.simd ? 'tarnwel-simd.wasm (WebAssembly with SIMD)' : 'tarnwel.wasm'} at ${page.context.sampleRate} Hz.`;

    const select = $('program');
    select.add(new Option('', '')); // a loaded preset's name
    page.model.programs.forEach((p, n) => select.add(new Option(`${n + 1}. ${p.name}`, String(n))));
    select.onchange = () => selectProgram(Number(select.value));
    buildControls();
    $('app').hidden = false;

    $('play').onclick = play;
    $('loop').onchange = () => post({ type: 'loop', on: $('loop').checked });
    $('seek').oninput = () => { page.seeking = true; };
    $('seek').onchange = () => {
      post({ type: 'seek', seconds: Number($('seek').value) / 1000 * page.sourceSeconds });
      page.seeking = false;
    };
    $('hear-wet').onclick = () => hear('wet');
    $('hear-dry').onclick = () => hear('dry');
    $('match').onchange = () => post({ type: 'match', on: $('match').checked });
    $('tempo').onchange = () => {
      const bpm = Number($('tempo').value);
      if (Number.isFinite(bpm) && bpm >= 20 && bpm <= 999) post({ type: 'tempo', bpm });
      else $('tempo').value = '120';
    };
    $('demo').onclick = useDemo;
    $('open').onclick = () => $('file').click();
    $('file').onchange = () => { if ($('file').files[0]) useFile($('file').files[0]); $('file').value = ''; };
    document.addEventListener('dragover', (e) => { e.preventDefault(); });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      const file = e.dataTransfer.files[0];
      if (file) useFile(file);
    });
    $('save').onclick = savePreset;
    $('load').onclick = () => $('preset-file').click();
    $('preset-file').onchange = async () => {
      const file = $('preset-file').files[0];
      $('preset-file').value = '';
      if (!file) return;
      try {
        loadPreset(new Uint8Array(await file.arrayBuffer()), file.name);
        status('');
      } catch (e) {
        status(`${file.name} was not loaded: ${e.message}`);
      }
    };

    selectProgram(0);
    useDemo();
    hear('wet');
    page.ready = true;
  }

  start();
})();
