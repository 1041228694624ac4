"""Ctrl-C during long calls, each case in a child interpreter.

Calls that work: a CPU-time timer of the child trips the interrupt (SIGPROF,
handled by Python's own Ctrl-C handler) once the call has spent a twentieth
of the CPU time that the same call takes uninterrupted, so the signal falls
inside the call however fast or loaded the machine is. The call must stop
with KeyboardInterrupt having spent at most half of that time again: a call
that never checks runs to its end and is caught out, whatever the speed.

Calls that wait: the file is a pipe whose far end, another process, stalls
(a writer that sent a little, a reader that takes nothing); once the call
provably waits, the test sends SIGINT as a terminal would, and the call must
stop long before the far end would go on."""

import json
import os
import selectors
import signal
import subprocess
import sys
import textwrap
import time

import pytest

ROWS = 3_000_000
STALL = 30  # seconds a pipe's writer waits once it has sent its part
PROMPT = 5  # seconds from a signal to the exception, loosely: the writer would take STALL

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

    def go():
        print("go", flush=True)

    def cpu_time_of(call):
        start = time.process_time()
        call()
        return time.process_time() - start

    def timed(call, uninterrupted=None):
        # CPU time of the process, which only the call uses: load makes it
        # neither longer nor shorter, unlike wall time. The yardstick is the
        # faster of two uninterrupted runs, warm like the interrupted one: a
        # first run that maps fresh memory can take a few times longer.
        whole = min(cpu_time_of(uninterrupted or call) for _ in range(2))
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

    def waited(call):
        # For the pipe cases: the parent sends SIGINT once the call waits.
        # Python's handler is set even where SIGINT came ignored (a shell's
        # background job), as Python then leaves it ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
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


def start_child(body, path):
    script = PRELUDE + textwrap.dedent(body) + "\nprint(json.dumps(out), flush=True)\n"
    return subprocess.Popen([sys.executable, "-c", script, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def finish_child(child, timeout=600):
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the child was still in its call {timeout} s on")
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
        ("frame = wide()", "vm.normalize_case(frame, None, 'upper')"),
        # Already lower case: only the scan for a change runs.
        ("frame = wide()", "vm.normalize_case(frame, None, 'lower')"),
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


# The far end of a pipe: a writer that sends header and rows, or (rows None)
# a reader that takes nothing; once it has done so it says so, and stalls.
FAR_END = textwrap.dedent(
    """
    import os, sys, time
    rows = sys.argv[2]
    if rows == "None":
        fd = os.open(sys.argv[1], os.O_RDONLY)
    else:
        fd = os.open(sys.argv[1], os.O_WRONLY)
        os.write(fd, b"a,b\\n" + b"1,2\\n" * int(rows))
    print("ready", flush=True)
    time.sleep(float(sys.argv[3]))
    """
)


def read_line_within(stream, seconds):
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        assert selector.select(seconds), "no word from the child process"
    return stream.readline().strip()


# Rows the writer sends: one makes less than a read block, so the reader
# waits inside the call that opened the pipe. For next_chunk, a megabyte that
# the call must take from the pipe for the writer to get it all in: more
# than open reads (one block), so next_chunk is the call that waits for more.
# Afterwards a reader says why it cannot go on. The write sends more than the
# pipe holds to a reader that never reads.
@pytest.mark.parametrize(
    "setup, call, rows, then",
    [
        ("", "vm.CsvReader().read(path)", 1, None),
        ("", "vm.CsvReader(config).scan_schema(path)", 1, None),
        ("reader = vm.CsvChunkReader()", "reader.open(path)", 1, "CsvChunkReader is not open"),
        ("reader = vm.CsvChunkReader()\nreader.open(path)", "reader.next_chunk(10**9)", 1 << 18,
         "CsvChunkReader was interrupted in the middle of a chunk and is closed; open the file again to read it"),
        ("frame = vm.Frame.from_dict({'a': list(range(300_000))})", "vm.CsvWriter().write(frame, path)", None, None),
    ],
)
def test_a_call_waiting_on_a_pipe_stops_soon_after_a_signal(tmp_path, setup, call, rows, then):
    fifo = str(tmp_path / "pipe.csv")
    os.mkfifo(fifo)
    body = setup + f"\nwaited(lambda: {call})\n" + textwrap.dedent("""
        if "reader" in globals():
            try:
                reader.next_chunk(1)
            except RuntimeError as e:
                out["then"] = str(e)
        """)
    far_end = subprocess.Popen([sys.executable, "-c", FAR_END, fifo, str(rows), str(STALL)], stdout=subprocess.PIPE,
                               text=True)
    child = start_child(body, fifo)
    try:
        # The child waits in the call: the pipe is open at both ends (the
        # call opened it), and the far end has done its part but stalls
        # before the end of input, or before taking what the call writes.
        assert read_line_within(child.stdout, 60) == "go"
        assert read_line_within(far_end.stdout, 60) == "ready"
        time.sleep(0.1)  # not needed, but lets the call settle into its wait
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out = finish_child(child, timeout=STALL - 5)
    finally:
        for process in (child, far_end):
            if process.poll() is None:
                process.kill()
            process.communicate()
    assert not out.get("finished"), out
    assert out["caught"] - sent < PROMPT, (out, sent)
    assert out.get("then") == then, out
