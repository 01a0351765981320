#!/usr/bin/python3
"""animbench.py - the measuring part of the animation benchmarks (run through bench/anim_optimize.sh,
bench/bounds.sh and bench/anim_threads.sh, which build pxl and animgen first).

  optimize [--repeat N] [GIF...]  bytes and time of `pxl encode IN --optimize` against gifsicle -O2, -O3 and
                                  ImageMagick's -layers Optimize
  bounds [--timeout S] [--budget MIB] [--mem-cap GIB]  every command on the three hostile shapes: wall time and peak memory
  threads [--repeat N] [--baseline PXL]  GIF -> GIF re-encoding with -j 1 and -j 8; peak memory of 1,000 PNG frames
                                  made into an animation, against gifsicle

Times are wall-clock medians of interleaved runs (each round runs every program once, in an order that turns
round by round); peak memory is the child's maximum resident set (wait4). The machine's core count and load are
printed with every table.
"""
import argparse, json, math, os, re, resource, shutil, signal, statistics, subprocess, sys, tempfile, threading, time, traceback

CONVERT = '/usr/bin/convert'   # ImageMagick's own binary


def run(cmd, timeout=None, address_cap=None):
    """Runs cmd with its output thrown away, its address space capped at address_cap bytes when given (on a
    shared machine a runaway command then fails to allocate instead of waking the OOM killer).
    -> (exit status or 'timeout', wall s, peak RSS MiB, cpu s, standard error)."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (address_cap, address_cap))
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True, preexec_fn=cap if address_cap else None)
    timed_out = []

    def kill():
        timed_out.append(True)
        try:
            os.killpg(p.pid, signal.SIGTERM)   # pxl removes its temporary files on SIGTERM
            time.sleep(2)
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    timer = threading.Timer(timeout, kill) if timeout else None
    if timer:
        timer.start()
    err = p.stderr.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if timer:
        timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    code = 'timeout' if timed_out else p.returncode
    return code, wall, ru.ru_maxrss / 1024.0, ru.ru_utime + ru.ru_stime, err.decode(errors='replace')


def machine():
    load = os.getloadavg()
    return f'{os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}'


def images(pxl, gif):
    r = subprocess.run([pxl, 'info', '--json', gif], capture_output=True, text=True)
    try:
        return json.loads(r.stdout)[0]
    except (ValueError, IndexError):
        return None


def intact_animations(pxl, corpus):
    out = []
    for base, dirs, files in os.walk(corpus):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(base, f)
            if not f.endswith('.gif'):
                continue
            if subprocess.run([pxl, 'info', '--check', p], capture_output=True).returncode != 0:
                continue
            info = images(pxl, p)
            if info and len(info.get('images') or []) > 1:
                out.append(p)
    return out


def same_frames(pxl, a, b, work):
    """True when pxl composites GIFs a and b to the same frames (runs of identical frames count as one)."""
    from PIL import Image
    shown = []
    for gif, d in ((a, os.path.join(work, 'fa')), (b, os.path.join(work, 'fb'))):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        if subprocess.run([pxl, 'decode', gif, '--coalesce', '--all', '-o', d + '/', '--quiet'],
                          capture_output=True).returncode:
            return False
        names = sorted(os.listdir(d), key=lambda f: int(re.search(r'-(\d+)\.png$', f).group(1)))
        frames = []
        for n in names:
            data = Image.open(os.path.join(d, n)).convert('RGBa').tobytes()
            if not frames or frames[-1] != data:
                frames.append(data)
        shown.append(frames)
    return shown[0] == shown[1]


# ---------------------------------------------------------------------------------------------- optimize
def summary(group, rows, names, label):
    """Totals over the files every program wrote; ours / -O2 over the files both wrote."""
    complete = [r for r in rows if all(n in r[2] for n in names)]
    print(f'\n{group}, {len(rows)} files; totals over the {len(complete)} that every program wrote:')
    print('| | input | ' + ' | '.join(names) + ' |')
    print('|---|---|' + '---|' * len(names))
    print(f'| bytes | {sum(r[1] for r in complete)} | ' + ' | '.join(str(sum(r[2][n] for r in complete)) for n in names) + ' |')
    print('| sum of median ms | | ' + ' | '.join(f'{sum(r[3][n] for r in complete) * 1000:.1f}' for n in names) + ' |')
    print('| outputs larger than their input | | ' +
          ' | '.join(f'{sum(1 for r in rows if n in r[2] and r[2][n] > r[1])} of {sum(1 for r in rows if n in r[2])}'
                     for n in names) + ' |')
    o2 = 'gifsicle -O2'
    both = [r for r in rows if 'ours' in r[2] and o2 in r[2]]
    if both:
        ratios = [r[2]['ours'] / r[2][o2] for r in both]
        print(f"ours / {o2} over the {len(both)} files both wrote: bytes {sum(r[2]['ours'] for r in both) / sum(r[2][o2] for r in both):.3f} "
              f"in total, geometric mean {math.exp(sum(math.log(x) for x in ratios) / len(ratios)):.3f}; "
              f"time {sum(r[3]['ours'] for r in both) / sum(r[3][o2] for r in both):.2f} (sum of medians)")
    bad = [label(r[0]) for r in rows if 'ours' in r[2] and not r[2]['exact']]
    print('outputs of ours that do not show the input frames: ' + (', '.join(bad) or 'none'))


def optimize(a):
    work = os.path.join(a.work, 'optimize')
    os.makedirs(work, exist_ok=True)
    gifs = a.gifs
    if not gifs:
        gen = os.path.join(a.work, 'generated')
        subprocess.run([a.animgen, 'optimize', gen], check=True, stdout=subprocess.DEVNULL)
        gifs = intact_animations(a.pxl, a.corpus) + sorted(os.path.join(gen, f) for f in os.listdir(gen))
    tools = {'ours': lambda i, o: [a.pxl, 'encode', i, '--optimize', '-o', o]}
    if shutil.which('gifsicle'):
        tools['gifsicle -O2'] = lambda i, o: ['gifsicle', '-O2', i, '-o', o]
        tools['gifsicle -O3'] = lambda i, o: ['gifsicle', '-O3', i, '-o', o]
    if os.access(CONVERT, os.X_OK):
        tools['ImageMagick'] = lambda i, o: [CONVERT, i, '-layers', 'Optimize', o]
    names = list(tools)
    print(f'# {machine()}; median of {a.repeat} interleaved runs')
    rows = []
    for gif in gifs:
        size = os.path.getsize(gif)
        times = {n: [] for n in names}
        out_bytes, failed = {}, {}
        for r in range(a.repeat):
            order = names[r % len(names):] + names[:r % len(names)]
            for n in order:
                out = os.path.join(work, f'{names.index(n)}.gif')
                if os.path.exists(out):
                    os.remove(out)
                code, wall, _, _, err = run(tools[n](gif, out))
                times[n].append(wall)
                if code != 0:
                    failed[n] = f'exit {code}: {err.strip().splitlines()[-1] if err.strip() else ""}'
                elif n not in out_bytes:
                    out_bytes[n] = os.path.getsize(out)
                    if n == 'ours':
                        out_bytes['exact'] = same_frames(a.pxl, out, gif, work)
        rows.append((gif, size, out_bytes, {n: statistics.median(t) for n, t in times.items()}, failed))
    label = lambda p: os.path.relpath(p, a.corpus) if p.startswith(a.corpus) else os.path.basename(p)
    head = ['file', 'input'] + [f'{n} B' for n in names] + ['ours/-O2'] + [f'{n} ms' for n in names] + ['same frames']
    print('| ' + ' | '.join(head) + ' |')
    print('|' + '---|' * len(head))
    for gif, size, ob, med, failed in rows:
        o2 = ob.get('gifsicle -O2')
        cells = [label(gif), str(size)] + [str(ob[n]) if n in ob else 'failed' for n in names]
        cells.append(f"{ob['ours'] / o2:.3f}" if 'ours' in ob and o2 else '')
        cells += [f'{med[n] * 1000:.1f}' for n in names]
        cells.append('yes' if ob.get('exact') else 'NO' if 'ours' in ob else '')
        print('| ' + ' | '.join(cells) + ' |')
        for n, why in failed.items():
            print(f'|   {n} failed: {why} |')
    groups = [('corpus', [r for r in rows if r[0].startswith(a.corpus)]),
              ('generated' if not a.gifs else 'given', [r for r in rows if not r[0].startswith(a.corpus)])]
    for group, members in groups:
        if members:
            summary(group, members, names, label)
    print(f'# {machine()} at the end')


# ---------------------------------------------------------------------------------------------- bounds
def bounds(a):
    gen = os.path.join(a.work, 'hostile')
    subprocess.run([a.animgen, 'bounds', gen], check=True, stdout=subprocess.DEVNULL)
    have_edit = subprocess.run([a.pxl, 'edit', '--help'], capture_output=True).returncode == 0
    print(f'# {machine()}; default -j; timeout {a.timeout} s; peak = maximum resident set')
    print(f'limit = budget ({a.budget} MiB) + one canvas (4 bytes a screen pixel) + 64 MiB')
    print(f'address space capped at {a.mem_cap:g} GiB (a command that needs more fails to allocate)')
    print('| file | command | exit | wall s | peak MiB | limit MiB | last message |')
    print('|---|---|---|---|---|---|---|')
    for name in sorted(os.listdir(gen)):
        gif = os.path.join(gen, name)
        info = images(a.pxl, gif)
        n = len(info['images'])
        canvas = info['screen']['width'] * info['screen']['height'] * 4 / 2**20
        out = os.path.join(a.work, 'bounds-out')
        commands = [
            ('info', ['info', gif]),
            ('info --check', ['info', '--check', gif]),
            ('decode', ['decode', gif, '-o', out + '/one.png']),
            ('decode --all', ['decode', gif, '--all', '-o', out + '/']),
            ('decode --coalesce --all', ['decode', gif, '--coalesce', '--all', '-o', out + '/']),
            (f'decode --coalesce --image {n}', ['decode', gif, '--coalesce', '--image', str(n), '-o', out + '/last.png']),
            ('encode', ['encode', gif, '-o', out + '/re.gif']),
            ('encode --optimize', ['encode', gif, '--optimize', '-o', out + '/opt.gif']),
        ]
        if have_edit:
            commands += [
                ('edit --loop 3', ['edit', gif, '--loop', '3', '-o', out + '/edit.gif']),
                ('edit --delete 1', ['edit', gif, '--delete', '1', '-o', out + '/edit.gif']),
                ('edit --frames -1', ['edit', gif, '--frames', '-1', '-o', out + '/edit.gif']),
                ('edit --unoptimize', ['edit', gif, '--unoptimize', '-o', out + '/edit.gif']),
                ('edit --split', ['edit', gif, '--split', '-o', out + '/split/']),
            ]
        for label, args in commands:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            code, wall, peak, _, err = run([a.pxl] + args, timeout=a.timeout, address_cap=int(a.mem_cap * 2**30))
            last = err.strip().splitlines()[-1].replace(gif, name)[:100].replace('|', '/') if err.strip() else ''
            print(f'| {name} ({os.path.getsize(gif)} B, {n} images) | {label} | {code} | {wall:.2f} | {peak:.0f} | '
                  f'{a.budget + canvas + 64:.0f} | {last} |', flush=True)
        shutil.rmtree(out, ignore_errors=True)
    if not have_edit:
        print('(pxl edit does not exist yet: its row is left out)')
    print(f'# {machine()} at the end')


# ---------------------------------------------------------------------------------------------- threads
def in_child(make):
    # Inputs are made in a child process: Linux keeps a process's peak resident set across fork and exec, so
    # every command started after the parent had grown to hold the frames would report at least that peak.
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            make()
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit('making the benchmark inputs failed')


def make_thread_inputs(anim, pngs, gifs):
    from PIL import Image, ImageChops
    if not os.path.exists(anim):
        # Photo-like: two gradients and noise, dithered once to 256 colours; the frames pan over it.
        w, h = 1300, 1000
        rgb = Image.merge('RGB', (Image.linear_gradient('L').resize((w, h)), Image.radial_gradient('L').resize((w, h)),
                                  ImageChops.add(Image.effect_noise((w, h), 40),
                                                 Image.linear_gradient('L').rotate(90).resize((w, h)), scale=2.0)))
        big = rgb.quantize(256, dither=Image.Dither.FLOYDSTEINBERG)
        frames = [big.crop((i * 3 % 300, i % 250, i * 3 % 300 + 1000, i % 250 + 750)) for i in range(300)]
        frames[0].save(anim + '.tmp', format='GIF', save_all=True, append_images=frames[1:], duration=40, loop=0,
                       optimize=False, disposal=1)
        os.rename(anim + '.tmp', anim)
    if not os.path.isdir(gifs):
        # As bench/TOOL-NOTES.md makes them: one undithered 256-colour palette, the picture shifted per frame.
        w, h = 640, 480
        rgb = Image.merge('RGB', (Image.linear_gradient('L').resize((w, h)), Image.radial_gradient('L').resize((w, h)),
                                  Image.effect_noise((w, h), 40)))
        pal = rgb.quantize(256)
        for d in (pngs + '.tmp', gifs + '.tmp'):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
        for i in range(1000):
            f = ImageChops.offset(rgb, (i * 7) % w, (i * 3) % h).quantize(palette=pal, dither=Image.Dither.NONE)
            f.save(os.path.join(pngs + '.tmp', f'f{i:04d}.png'))
            f.save(os.path.join(gifs + '.tmp', f'f{i:04d}.gif'))
        os.rename(pngs + '.tmp', pngs)
        os.rename(gifs + '.tmp', gifs)


def threads(a):
    work = os.path.join(a.work, 'threads')
    os.makedirs(work, exist_ok=True)
    anim = os.path.join(work, 'photo-300x1000x750.gif')
    pngs, gifs = os.path.join(work, 'png-640x480'), os.path.join(work, 'gif-640x480')
    in_child(lambda: make_thread_inputs(anim, pngs, gifs))
    print(f'# {machine()}; median of {a.repeat} interleaved runs; cpu = user + system of the whole process')
    out = os.path.join(work, 'out.gif')
    progs = {'-j 1': [a.pxl, 'encode', anim, '-o', out, '-j', '1', '--quiet'],
             '-j 8': [a.pxl, 'encode', anim, '-o', out, '-j', '8', '--quiet']}
    if a.baseline:
        # Another pxl (an earlier build) in the same interleaved rounds.
        for j in ('1', '8'):
            progs[f'baseline -j {j}'] = [a.baseline, 'encode', anim, '-o', out + '.base.gif', '-j', j, '--quiet']
    res = {k: [] for k in progs}
    for r in range(a.repeat):
        for k in (list(progs) if r % 2 == 0 else list(progs)[::-1]):
            res[k].append(run(progs[k]))
    print(f'\nre-encode {os.path.basename(anim)} ({os.path.getsize(anim)} B, 300 frames of 1000x750):')
    print('| pxl encode IN.gif -o OUT.gif | exit | wall s | cpu s | peak MiB |')
    print('|---|---|---|---|---|')
    for k, rs in res.items():
        print(f'| {k} | {",".join(sorted({str(x[0]) for x in rs}))} | {statistics.median(x[1] for x in rs):.2f} | '
              f'{statistics.median(x[3] for x in rs):.2f} | {statistics.median(x[2] for x in rs):.0f} |')
    w1, w8 = (statistics.median(x[1] for x in res[k]) for k in ('-j 1', '-j 8'))
    print(f'speed-up -j 8 over -j 1: {w1 / w8:.2f}x')
    if a.baseline:
        b1, b8 = (statistics.median(x[1] for x in res[k]) for k in ('baseline -j 1', 'baseline -j 8'))
        print(f'baseline: speed-up -j 8 over -j 1: {b1 / b8:.2f}x')

    png_list = sorted(os.path.join(pngs, f) for f in os.listdir(pngs))
    gif_list = sorted(os.path.join(gifs, f) for f in os.listdir(gifs))
    progs = {'pxl encode 1,000 PNGs': [a.pxl, 'encode'] + png_list + ['-o', out, '--quiet']}
    if a.baseline:
        progs['baseline encode 1,000 PNGs'] = [a.baseline, 'encode'] + png_list + ['-o', out + '.base.gif', '--quiet']
    if shutil.which('gifsicle'):
        progs['gifsicle --merge 1,000 GIFs'] = ['gifsicle', '--merge', '--loopcount=forever', '--delay', '10'] + \
            gif_list + ['-o', out]
    res = {k: [] for k in progs}
    for r in range(a.repeat):
        for k in (list(progs) if r % 2 == 0 else list(progs)[::-1]):
            res[k].append(run(progs[k]))
    print('\n1,000 frames of 640x480 (palette PNGs, one palette, made as bench/TOOL-NOTES.md makes them; the same '
          'frames saved as GIFs by Pillow for gifsicle, which takes only GIF frames) into one animation:')
    print('| program | exit | wall s | cpu s | peak MiB |')
    print('|---|---|---|---|---|')
    for k, rs in res.items():
        print(f'| {k} | {",".join(sorted({str(x[0]) for x in rs}))} | {statistics.median(x[1] for x in rs):.2f} | '
              f'{statistics.median(x[3] for x in rs):.2f} | {statistics.median(x[2] for x in rs):.0f} |')
    print(f'# {machine()} at the end')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--pxl', required=True)
    ap.add_argument('--animgen', required=True)
    ap.add_argument('--work', required=True)
    ap.add_argument('--corpus', required=True)
    sub = ap.add_subparsers(dest='what', required=True)
    o = sub.add_parser('optimize')
    o.add_argument('--repeat', type=int, default=5)
    o.add_argument('gifs', nargs='*')
    b = sub.add_parser('bounds')
    b.add_argument('--timeout', type=float, default=60)
    b.add_argument('--budget', type=float, default=0, help='the memory budget in MiB, for the limit column')
    b.add_argument('--mem-cap', type=float, default=8, help='address space cap in GiB (default 8)')
    t = sub.add_parser('threads')
    t.add_argument('--repeat', type=int, default=5)
    t.add_argument('--baseline', help='another pxl to run in the same rounds (an earlier build)')
    a = ap.parse_args()
    a.corpus = os.path.abspath(a.corpus)
    os.makedirs(a.work, exist_ok=True)
    {'optimize': optimize, 'bounds': bounds, 'threads': threads}[a.what](a)


if __name__ == '__main__':
    main()
