"""The interpreter exits cleanly while PrivacyManager requests still wait for providers that never
answer: after the event loop was closed, from inside the running loop, and with the loop still
running in another thread."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import quilbay_core

SCRIPT = r'''
import asyncio, sys, threading
import quilbay_core as q

class Silent:
    """Key and token provider whose coroutines never finish."""
    calls = 0

    async def wait(self):
        Silent.calls += 1
        await asyncio.Event().wait()

    def resolve_key(self, key_ref, key_version):
        return self.wait()

    def tokenize_batch(self, scope, items):
        return self.wait()

    def restore_batch(self, scope, items):
        return self.wait()

LITERAL = "QBTOKENv1(16):dA.MQ.cGF5bG9hZA"
SCOPE = {"scope": "s"}
manager = q.PrivacyManager(Silent(), Silent())

def start(i):
    text = f"user{i}@example.com"
    if i % 3 == 0:
        return manager.scan_and_transform(text, {"transform": {"default": {"strategy": "pseudonymize", "key_ref": "k"}}})
    if i % 3 == 1:
        return manager.scan_and_transform(text, {"transform": {"default": {"strategy": "tokenize", "token_ref": "t"}}},
                                          SCOPE)
    return manager.restore(f"{text} {LITERAL}", SCOPE)

async def main(exit_inside):
    futures = [start(i) for i in range(100)]
    async def all_waiting():
        while Silent.calls < 100:
            await asyncio.sleep(0.01)
    await asyncio.wait_for(all_waiting(), 30)
    print("all requests waiting", flush=True)
    if exit_inside:
        sys.exit(0)

mode = sys.argv[1]
if mode == "loop-closed":
    asyncio.run(main(False))
elif mode == "exit-in-loop":
    asyncio.run(main(True))
else:
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    asyncio.run_coroutine_threadsafe(main(False), loop).result(timeout=40)
    sys.exit(0)  # the loop keeps running in its thread, with every request still waiting
'''


@pytest.mark.parametrize("mode", ["loop-closed", "exit-in-loop", "loop-in-thread"])
def test_interpreter_exits_with_requests_in_flight(mode):
    module_dir = str(Path(quilbay_core.__file__).resolve().parent)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [module_dir, os.environ.get("PYTHONPATH")]))}
    done = subprocess.run([sys.executable, "-c", SCRIPT, mode], capture_output=True, text=True, timeout=60, env=env)
    assert "all requests waiting" in done.stdout, done.stderr
    assert done.returncode == 0, done.stderr
    for sign in ("Fatal Python error", "Aborted", "terminate called", "Segmentation fault", "core dumped"):
        assert sign not in done.stderr
