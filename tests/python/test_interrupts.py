"""Ctrl-C during long calls, each case in a child interpreter.

Calls that work: a CPU-time timer of the child trips the interrupt (SIGPROF,
handled by Python's own Ctrl-C handler) once the call has spent a twentieth
of the CPU time that the same call took uninterrupted, so the signal falls
inside the call however fast or loaded the machine is. The call must stop
with KeyboardInterrupt having spent at most half of that time again: a call
that never checks runs to its end and is caught out, whatever the speed."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

ROWS = 3_000_000

PRELUDE = textwrap.dedent(
    """
    import json, signal, sys, time
    import _velmor_cpp as vm

    path = sys.argv[1]
    out = {}
    config = vm.CsvConfig()
    config.sample_size = 10**9  # the whole file
    read = lambda: vm.CsvReader().read(path)[0]

    def wide():
        # Text columns enough that one pass is long beside the checks' period.
        frame = vm.combine_columns(read(), ["a", "b", "c"], "-", "o")
        for k in range(3):
            frame = vm.combine_columns(frame, ["o", "c"], "|", f"p{k}")
        return frame

    def timed(call, uninterrupted=None):
        # CPU time of the process, which only the call uses: load makes it
        # neither longer nor shorter, unlike wall time.
        start = time.process_time()
        (uninterrupted or call)()
        whole = time.process_time() - start
        lead = whole / 20
        signal.signal(signal.SIGPROF, signal.default_int_handler)
        start = time.process_time()
        signal.setitimer(signal.ITIMER_PROF, lead)
        try:
            call()
            out["finished"] = True
        except KeyboardInterrupt:
            out["after"] = time.process_time() - start - lead
        finally:
            signal.setitimer(signal.ITIMER_PROF, 0)
        out["whole"] = whole
    """
)


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupts") / "big.csv"
    rows = "".join(f"{i},{i}.5,some text number {i}\n" for i in range(1000))
    with open(path, "w") as fh:
        fh.write("a,b,c\n")
        fh.write(rows * (ROWS // 1000))
    return str(path)


def start_child(body, path):
    script = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(out), flush=True)\n"
    return subprocess.Popen([sys.executable, "-c", script, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def finish_child(child, timeout=600):
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, stderr
    return json.loads(stdout.strip().splitlines()[-1])


def run_child(body, path):
    return finish_child(start_child(body, path))


def assert_stopped_soon(out):
    assert not out.get("finished"), f"the call ran to its end: {out}"
    # A call that never checks is caught only at its end, 19/20 of the way on.
    assert out["after"] < out["whole"] / 2, out


@pytest.mark.parametrize(
    "setup, call",
    [
        ("", "vm.CsvReader().read(path)"),
        ("", "vm.CsvReader(config).scan_schema(path)"),
        ("frame = read()", "vm.combine_columns(frame, ['a', 'b', 'c'], '-', 'o')"),
        ("frame = vm.combine_columns(read(), ['a', 'b', 'c'], '-', 'o')", "vm.normalize_case(frame, None, 'upper')"),
        ("frame = wide()", "vm.drop_duplicates(frame)"),
        ("frame = wide()", "frame.describe()"),
        ("texts = ['x%d' % i for i in range(3_000_000)]", "vm.Frame.from_dict({k: texts for k in 'abcdefgh'})"),
        ("column = vm.combine_columns(read(), ['a', 'b', 'c'], '-', 'o').column_by_name('o')",
         "column.to_python_list()"),
    ],
)
def test_long_calls_stop_soon_after_a_signal(big_csv, setup, call):
    out = run_child(f"{setup}\ntimed(lambda: {call})\n", big_csv)
    assert_stopped_soon(out)


def test_an_interrupted_write_leaves_the_target_as_it_was(big_csv, tmp_path, tmp_path_factory):
    target = tmp_path / "out.csv"
    target.write_text("old,content\n1,2\n")
    elsewhere = tmp_path_factory.mktemp("uninterrupted") / "out.csv"
    out = run_child(f"""
    frame = read()
    writer = vm.CsvWriter()
    timed(lambda: writer.write(frame, {str(target)!r}), lambda: writer.write(frame, {str(elsewhere)!r}))
    """, big_csv)
    assert_stopped_soon(out)
    assert target.read_text() == "old,content\n1,2\n"
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]


def test_an_interrupted_chunk_loop_never_skips_rows_silently(big_csv):
    # The loop goes on after each interrupt: every row is seen, or the reader
    # says it cannot go on. A thread of the child trips SIGINT while it holds
    # the GIL, so the signal cannot fall between next_chunk's last check and
    # the loop taking the chunk, which no library could guard. It trips again
    # each time the loop has taken a few more chunks, so the trips fall inside
    # the loop however fast it runs, until some have reached a call. The
    # handler raises only inside the call; one that runs after the call
    # returned (the main thread gave up the GIL on its way out) is counted as
    # late.
    body = """
    import _thread, threading
    reader = vm.CsvChunkReader()
    reader.open(path)
    seen, taken, interrupts, late, refused, in_call, done = 0, 0, 0, 0, None, False, False

    def on_sigint(signum, frame):
        global late
        if in_call:
            raise KeyboardInterrupt
        late += 1

    def interrupter():
        due = 1
        while not done and interrupts < 3:
            if taken >= due:
                _thread.interrupt_main()
                due = taken + 5
            time.sleep(0.001)

    signal.signal(signal.SIGINT, on_sigint)
    thread = threading.Thread(target=interrupter)
    thread.start()
    while True:
        try:
            in_call = True
            chunk = reader.next_chunk(50_000)
            in_call = False
        except KeyboardInterrupt:
            in_call = False
            interrupts += 1
            continue
        except RuntimeError as e:
            in_call = False
            refused = str(e)
            break
        if chunk is None:
            break
        seen += chunk[0].num_rows()
        taken += 1
    done = True
    thread.join()
    out.update(seen=seen, interrupts=interrupts, late=late, refused=refused)
    """
    out = run_child(body, big_csv)
    assert out["interrupts"] >= 1, out
    if out["refused"] is None:
        assert out["seen"] == ROWS, out
    else:
        assert "interrupted" in out["refused"]
