"""Ctrl-C during long calls: each case runs in a child interpreter that the
test sends SIGINT at a fixed delay into the call, as a terminal would. The
call must stop with KeyboardInterrupt soon after (loosely: a busy machine
must not make this flaky), and leave files and readers as stated."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

ROWS = 3_000_000
LATENCY = 0.3  # seconds from the signal to the exception, loosely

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
        # Text columns enough that one pass takes a few times the signal's
        # delay, so a call that never checks would overrun the latency.
        frame = vm.combine_columns(read(), ["a", "b", "c"], "-", "o")
        for k in range(3):
            frame = vm.combine_columns(frame, ["o", "c"], "|", f"p{k}")
        return frame

    def go():
        print("go", flush=True)

    def timed(call):
        go()
        try:
            call()
            out["finished"] = True
        except KeyboardInterrupt:
            out["caught"] = time.monotonic()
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


def run_child(body, path, signals_at):
    """Runs body; once it says go, sends SIGINT at each delay (seconds from
    go); returns the child's out dict and the times the signals were sent."""
    script = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(out), flush=True)\n"
    child = subprocess.Popen([sys.executable, "-c", script, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline().strip() == "go", child.stderr.read()
        start = time.monotonic()
        sent = []
        for delay in signals_at:
            time.sleep(max(0.0, start + delay - time.monotonic()))
            sent.append(time.monotonic())
            child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=600)
    finally:
        if child.poll() is None:
            child.kill()
    assert child.returncode == 0, stderr
    return json.loads(stdout.strip().splitlines()[-1]), sent


def assert_stopped_soon(out, sent):
    assert not out.get("finished"), "the call ran to its end: the signal came too late to test anything"
    assert out["caught"] - sent[0] < LATENCY, (out, sent)


@pytest.mark.parametrize(
    "setup, call",
    [
        ("", "vm.CsvReader().read(path)"),
        ("", "vm.CsvReader(config).scan_schema(path)"),
        ("frame = read()", "vm.normalize_case(vm.combine_columns(frame, ['a', 'b', 'c'], '-', 'o'))"),
        ("frame = wide()", "vm.drop_duplicates(frame)"),
        ("frame = wide()", "frame.describe()"),
        ("texts = ['x%d' % i for i in range(3_000_000)]", "vm.Frame.from_dict({k: texts for k in 'abcdefgh'})"),
        ("column = vm.combine_columns(read(), ['a', 'b', 'c'], '-', 'o').column_by_name('o')",
         "[column.to_python_list() for _ in range(4)]"),
    ],
)
def test_long_calls_stop_soon_after_a_signal(big_csv, setup, call):
    out, sent = run_child(f"{setup}\ntimed(lambda: {call})\n", big_csv, [0.15])
    assert_stopped_soon(out, sent)


def test_an_interrupted_write_leaves_the_target_as_it_was(big_csv, tmp_path):
    target = tmp_path / "out.csv"
    target.write_text("old,content\n1,2\n")
    out, sent = run_child(f"frame = read()\ntimed(lambda: vm.CsvWriter().write(frame, {str(target)!r}))\n", big_csv,
                          [0.15])
    assert_stopped_soon(out, sent)
    assert target.read_text() == "old,content\n1,2\n"
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]


def test_an_interrupted_chunk_loop_never_skips_rows_silently(big_csv):
    # The loop goes on after each interrupt: every row is seen, or the reader
    # says it cannot go on. A thread of the child trips SIGINT while it holds
    # the GIL, so the signal cannot fall between next_chunk's last check and
    # the loop taking the chunk, which no library could guard. The handler
    # raises only inside the call; one that runs after the call returned (the
    # main thread gave up the GIL on its way out) is counted as late.
    body = """
    import _thread, threading
    reader = vm.CsvChunkReader()
    reader.open(path)
    seen, interrupts, late, refused, in_call = 0, 0, 0, None, False

    def on_sigint(signum, frame):
        global late
        if in_call:
            raise KeyboardInterrupt
        late += 1

    def interrupter():
        start = time.monotonic()
        for delay in (0.05, 0.15, 0.25, 0.35):
            time.sleep(max(0.0, start + delay - time.monotonic()))
            _thread.interrupt_main()

    signal.signal(signal.SIGINT, on_sigint)
    thread = threading.Thread(target=interrupter)
    go()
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
    thread.join()
    out.update(seen=seen, interrupts=interrupts, late=late, refused=refused)
    """
    out, _ = run_child(body, big_csv, [])
    assert out["interrupts"] >= 1, out
    if out["refused"] is None:
        assert out["seen"] == ROWS, out
    else:
        assert "interrupted" in out["refused"]
