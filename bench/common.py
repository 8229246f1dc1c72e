"""What the end-to-end benches share: generated pictures and timed runs."""
import os
import re
import signal
import subprocess

KB = 1024
MB = 1024 * 1024


def jpeg_like(rng, size):
    # A JPEG start: a zero byte comes early, as in real pictures.
    head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01"
    return head + rng.randbytes(size - len(head))


class Timed:
    """How one program run went: wall seconds, peak RSS (KB) and CPU seconds
    as /usr/bin/time -v measured them; wall is None when it was stopped at
    its time limit."""

    def __init__(self, wall, rss, code, stderr, cpu=None):
        self.wall, self.rss, self.code, self.stderr = wall, rss, code, stderr
        self.cpu = cpu  # user + system seconds

    @property
    def timed_out(self):
        return self.wall is None


def timed(command, time_file, limit=None):
    """Runs command under /usr/bin/time -v, killing its whole process group
    when it is still running after limit seconds."""
    if os.path.exists(time_file):
        os.remove(time_file)
    run = subprocess.Popen(["/usr/bin/time", "-v", "-o", time_file] + command,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    try:
        _, err = run.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        _, err = run.communicate()
        return Timed(None, 0, run.returncode, err)
    except BaseException:
        # Interrupted: the program must not outlive the bench.
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
        raise
    report = open(time_file).read()
    wall = re.search(r"Elapsed \(wall clock\) time .*: (?:(\d+):)?(\d+):([\d.]+)", report)
    hours, minutes, seconds = wall.groups()
    wall_s = int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1))
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", report).group(1))
              for kind in ("User", "System"))
    return Timed(wall_s, rss, run.returncode, err, cpu)
