#!/usr/bin/env python3
"""Writes docs/parameters.md, the parameter guide for musicians, from the plug-in's own JSON
descriptor (what `plugin_dump PLUGIN descriptor FILE` or `tarnwel-render --describe` prints) and
the sentences of docs/parameter_notes.txt, so that names, ranges, defaults and program values
cannot drift from the plug-in. The build runs it; the demo page uses its program summaries.

  parameter_guide.py DESCRIPTOR.json NOTES.txt OUT.md
"""
import json
import sys

# The units in signal order, by the id prefix that names each one; the shimmer belongs to the
# reverb. `switch` is the parameter that turns the unit on.
UNITS = (
    {'title': 'Tape echo', 'name': 'Echo', 'prefixes': ('ec',), 'switch': 'econ'},
    {'title': 'Digital delay', 'name': 'Delay', 'prefixes': ('dl',), 'switch': 'dlon'},
    {'title': 'Reverb and shimmer', 'name': 'Reverb', 'prefixes': ('rv', 'sh'), 'switch': 'rvon'},
    {'title': 'Routing and output', 'name': None, 'prefixes': ('route', 'out'), 'switch': None},
)
# Ids whose value is a level beside the dry sound: named last in a program summary, as a mix
# setting reads best after the character of the sound.
LEVELS = ('eclvl', 'dlmix', 'rvmix')
# A choice that brings another parameter into play names it too, changed or not: "Sync, division
# 1/8" says what the synced delay does.
COMPANIONS = {'dlsync': 'dldiv'}


class GuideError(Exception):
    pass


def load_notes(path):
    """{id: (label, sentence)} from the notes file: `id | label | sentence` per line."""
    notes = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            fields = [field.strip() for field in line.split('|')]
            if len(fields) != 3 or not fields[0] or not fields[2]:
                raise GuideError(f'{path}:{number}: expected "id | label | sentence"')
            if fields[0] in notes:
                raise GuideError(f'{path}:{number}: a second note for {fields[0]}')
            notes[fields[0]] = (fields[1], fields[2])
    return notes


def check_notes(descriptor, notes):
    """Every parameter has a note and every note a parameter; raises GuideError naming them."""
    ids = [param['id'] for param in descriptor['params']]
    missing = [i for i in ids if i not in notes]
    stale = [i for i in notes if i not in ids]
    if missing or stale:
        raise GuideError('parameter notes: ' + '; '.join(
            part for part in (f'missing for {", ".join(missing)}' if missing else '',
                              f'no such parameter {", ".join(stale)}' if stale else '') if part))


def unit_of(param):
    for unit in UNITS:
        if any(param['id'].startswith(prefix) for prefix in unit['prefixes']):
            return unit
    raise GuideError(f'parameter {param["id"]} belongs to no unit')


def number(value, decimals):
    text = f'{value:.{decimals}f}'
    return '0' + text[2:] if text.startswith('-0') and float(text) == 0 else text


def value_text(param, value):
    """A plain value as a musician reads it: the choice text, on or off, or number and unit."""
    if param['kind'] == 'bool':
        return 'on' if value >= 0.5 else 'off'
    if param['kind'] == 'choice':
        return param['choices'][int(round(value))]
    decimals = param['decimals'] if param['kind'] == 'float' else 0
    return number(value, decimals) + (f' {param["unit"]}' if param['unit'] else '')


def range_text(param):
    if param['kind'] == 'bool':
        return 'off, on'
    if param['kind'] == 'choice':
        return ', '.join(param['choices'])
    decimals = param['decimals'] if param['kind'] == 'float' else 0
    text = f'{number(param["min"], decimals)} to {value_text(param, param["max"])}'
    return text + (', logarithmic' if param['log'] else '')


def program_settings(descriptor, program, notes):
    """What a program sets against the defaults, unit by unit: [(unit name, [phrase, ...])].
    A unit the program switches off is just "off"; its other values are not heard."""
    params = descriptor['params']
    values = program['values']
    if len(values) != len(params):
        raise GuideError(f'program {program["name"]} has {len(values)} values for {len(params)} parameters')
    result = []
    for unit in UNITS:
        members = [(p, v) for p, v in zip(params, values) if unit_of(p) is unit]
        changed = [(p, v) for p, v in members if value_text(p, v) != value_text(p, p['default'])]
        if unit['name'] is None:  # routing and output: each parameter stands on its own
            result += [(p['name'], [value_text(p, v)]) for p, v in changed]
            continue
        switch = next((p, v) for p, v in members if p['id'] == unit['switch'])
        if switch[1] < 0.5:
            phrases = ['off'] if switch in changed else []
        else:
            first = [pv for pv in changed if pv[0]['id'] == unit['switch']]
            choices = [pv for pv in changed if pv[0]['kind'] == 'choice']
            levels = [pv for pv in changed if pv[0]['id'] in LEVELS]
            for choice in list(choices):
                companion = COMPANIONS.get(choice[0]['id'])
                pair = next((pv for pv in members if pv[0]['id'] == companion), None)
                if pair and pair not in choices:
                    choices.insert(choices.index(choice) + 1, pair)
            rest = [pv for pv in changed if pv not in first + choices + levels]
            phrases = []
            for p, v in first + choices + rest + levels:
                label = notes[p['id']][0]
                phrases.append(f'{label} {value_text(p, v)}' if label else value_text(p, v))
        if phrases:
            result.append((unit['name'], phrases))
    return result


def settings_text(descriptor, program, notes):
    """One line: "Reverb: Cathedral, decay 9.0 s, mix 38 %; Echo: on, ..." (or the defaults)."""
    parts = [f'{name}: {", ".join(phrases)}' for name, phrases in program_settings(descriptor, program, notes)]
    return '; '.join(parts) if parts else 'the defaults'


def cell(text):
    return text.replace('|', '\\|')


def guide(descriptor, notes):
    check_notes(descriptor, notes)
    params = descriptor['params']
    lines = [
        f'# {descriptor["name"]}: the parameters and programs',
        '',
        '<!-- Generated by scripts/parameter_guide.py from the plug-in\'s descriptor and',
        '     docs/parameter_notes.txt at build time; edit those, not this file. -->',
        '',
        f'{descriptor["name"]} has {len(params)} parameters. Hosts show them in their generic '
        'parameter view by name, in the order below; the id is the name that saved states, '
        '`tarnwel-render --set ID=VALUE` and the LV2 edition\'s control ports use. The signal runs through the tape echo, the digital delay and the reverb '
        '(in series or in parallel, see Routing), then the output stage. A unit fades in or out '
        'over 15 ms when it is switched, and times and levels glide to a new value instead of '
        'jumping, so they can be automated while playing.',
        '',
    ]
    for unit in UNITS:
        members = [p for p in params if unit_of(p) is unit]
        lines += [f'## {unit["title"]}', '',
                  '| # | Parameter | id | Range | Default | What it does |',
                  '|---:|---|---|---|---|---|']
        for p in members:
            lines.append(f'| {p["index"]} | {cell(p["name"])} | `{p["id"]}` | {cell(range_text(p))} | '
                         f'{cell(value_text(p, p["default"]))} | {cell(notes[p["id"]][1])} |')
        lines.append('')
    programs = descriptor.get('programs', [])
    lines += [
        f'## The {len(programs)} factory programs', '',
        'Each program sets all parameters; the table lists what it sets differently from the '
        'defaults above (a unit the program switches off is listed as off, the rest of that '
        'unit is not heard). Selecting a program replaces every value, so an edit of the '
        'previous one does not carry over.', '',
        '| # | Program | What it sets |',
        '|---:|---|---|',
    ]
    for index, program in enumerate(programs):
        lines.append(f'| {index} | {cell(program["name"])} | {cell(settings_text(descriptor, program, notes))} |')
    lines.append('')
    return '\n'.join(lines)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding='utf-8') as f:
            descriptor = json.load(f)
        text = guide(descriptor, load_notes(argv[2]))
    except (OSError, ValueError, KeyError, GuideError) as error:
        print(f'parameter_guide: {error}', file=sys.stderr)
        return 2
    with open(argv[3], 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
