"""Runs a command with its standard output a full pipe that does not block, and
empties the pipe once the command waits for its input; then types the input.

    full-pipe.py INPUT COMMAND [ARGUMENT...]

The command's writes before it reads (05-try's prompt) fail with EAGAIN; its
later writes succeed. Prints the command's standard error, then its exit
status. Linux only: it sees the command wait in /proc/<pid>/syscall.
"""
import fcntl
import os
import subprocess
import sys
import time

data = sys.argv[1].encode() + b'\n'
command = sys.argv[2:]

read_end, write_end = os.pipe()
for end in (read_end, write_end):
    fcntl.fcntl(end, fcntl.F_SETFL, fcntl.fcntl(end, fcntl.F_GETFL) | os.O_NONBLOCK)
try:
    while True:
        os.write(write_end, b'x' * 4096)
except BlockingIOError:
    pass  # the pipe is full


def empty_pipe():
    try:
        while os.read(read_end, 65536):
            pass
    except BlockingIOError:
        pass


child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=write_end,
                         stderr=subprocess.PIPE)
os.close(write_end)
# Wait until the command reads its standard input: the system call read, whose
# number is the processor's (under an emulator, the host's), on descriptor 0.
read = {'x86_64': '0', 'aarch64': '63'}[os.uname().machine]
deadline = time.monotonic() + 60
while True:
    try:
        with open('/proc/%d/syscall' % child.pid) as call:
            if call.read().split()[:2] == [read, '0x0']:
                break
    except OSError:
        pass
    if child.poll() is not None or time.monotonic() > deadline:
        sys.exit('the command did not wait for its input')
    time.sleep(0.01)
empty_pipe()
child.stdin.write(data)
child.stdin.close()
while child.poll() is None:
    empty_pipe()
    time.sleep(0.01)
sys.stdout.write(child.stderr.read().decode())
print('(exit status %d)' % child.returncode)
