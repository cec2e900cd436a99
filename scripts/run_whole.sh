#!/usr/bin/env bash
# Runs every test program of a configured and built test folder whole: all of
# its tests in one process, in the default order and shuffled under each seed,
# with the working folder and environment that ctest gives its tests, under
# Xvfb. ctest runs each test in a process of its own, which hides the state
# one test leaves for the next; this shows it.
#   scripts/run_whole.sh [-j N] [--seeds "S1 S2 S3"] <build dir> [program regex]
# Tests labelled own_process (those that need a process of their own, such as
# one starting a whole program in-process) run one per process instead, once.
# Prints a line per program and order, and fails when any run failed; each
# run's output is kept in <build dir>/Testing/Whole/.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=1
SEEDS="1 2 3"
while [ $# -gt 0 ]; do
  case "$1" in
    -j) JOBS=$2; shift 2 ;;
    --seeds) SEEDS=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
if [ $# -lt 1 ] || [ ! -f "$1/CTestTestfile.cmake" ]; then
  echo "usage: $0 [-j N] [--seeds \"S1 S2 S3\"] <build dir> [program regex]" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
FILTER=${2:-}

source scripts/test_env.sh

list=$(mktemp)
trap 'rm -f "$list"' EXIT
(cd "$BUILD" && ctest --show-only=json-v1) > "$list"

xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  python3 - "$list" "$BUILD" "$FILTER" "$JOBS" "$SEEDS" <<'EOF'
import concurrent.futures, json, os, re, subprocess, sys

listing, build, pattern, jobs, seeds = sys.argv[1:6]
# A test that hangs fails its run rather than the whole script.
LIMIT = int(os.environ.get("OMBREL_WHOLE_TIMEOUT", "3600"))

programs = {}
for test in json.load(open(listing))["tests"]:
    command = test.get("command")
    if not command:
        continue
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    exe = command[0]
    name = os.path.basename(exe)
    if pattern and not re.search(pattern, name):
        continue
    p = programs.setdefault(name, {"exe": exe, "cwd": props.get("WORKING_DIRECTORY", build),
                                   "env": props.get("ENVIRONMENT", []), "own": [], "count": 0,
                                   "plain": []})
    if not any(a.startswith("--gtest_filter=") for a in command[1:]):
        # Not a test of a GoogleTest program (a fuzz target's replay, a
        # build check): it runs once, as ctest runs it.
        p["plain"].append((test["name"], command[1:]))
        continue
    p["count"] += 1
    if "own_process" in props.get("LABELS", []):
        p["own"].append(test["name"])

outdir = os.path.join(build, "Testing", "Whole")
os.makedirs(outdir, exist_ok=True)

def run(name, order, args):
    p = programs[name]
    env = dict(os.environ)
    for entry in p["env"]:
        key, _, value = entry.partition("=")
        env[key] = value
    if not os.access(p["exe"], os.X_OK):
        return False, "FAIL %s %s: not built" % (name, order), 0, 0
    log = os.path.join(outdir, name + "." + re.sub(r"[^\w.-]", "-", order) + ".log")
    with open(log, "w") as out:
        try:
            code = subprocess.run([p["exe"]] + args, cwd=p["cwd"], env=env, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=LIMIT).returncode
        except subprocess.TimeoutExpired:
            code = "timeout"
    text = open(log, errors="replace").read()
    if order.startswith("as ctest "):
        ok = code == 0
        return ok, "%s %s %s%s" % ("PASS" if ok else "FAIL", name, order,
                                   "" if ok else ": exit %s" % code), 1, int(ok)
    ran = re.search(r"^\[==========\] (\d+) tests? from .* ran", text, re.M)
    passed = re.search(r"^\[  PASSED  \] (\d+) tests?", text, re.M)
    failed = re.findall(r"^\[  FAILED  \] ([\w/.]+)(?:, where|$| \()", text, re.M)
    failed = sorted(set(f for f in failed if "." in f))
    started = re.findall(r"^\[ RUN      \] (\S+)", text, re.M)
    ok = code == 0 and ran is not None and not failed
    line = "%s %s %s: %s tests, %s passed" % ("PASS" if ok else "FAIL", name, order,
                                             ran.group(1) if ran else "?",
                                             passed.group(1) if passed else "0")
    if failed:
        line += "; failed: " + " ".join(failed)
    if not ok and not ran:
        line += "; ended (%s) in %s" % (code, started[-1] if started else "start-up")
    elif not ok and not failed:
        line += "; exit %s" % code
    return ok, line, int(ran.group(1)) if ran else 0, int(passed.group(1)) if passed else 0

runs = []
for name in sorted(programs):
    p = programs[name]
    shared = ["--gtest_filter=-" + ":".join(p["own"])] if p["own"] else []
    if p["count"] > len(p["own"]):
        runs.append((name, "default", shared))
        for seed in seeds.split():
            runs.append((name, "shuffle " + seed, shared + ["--gtest_shuffle", "--gtest_random_seed=" + seed]))
    for test in p["own"]:
        runs.append((name, "alone " + test, ["--gtest_filter=" + test]))
    for test, args in p["plain"]:
        runs.append((name, "as ctest " + test, args))

failures = []
totals = {}
with concurrent.futures.ThreadPoolExecutor(max_workers=int(jobs)) as pool:
    for (name, order, _), (ok, line, ran, passed) in zip(runs, pool.map(lambda r: run(*r), runs)):
        print(line, flush=True)
        if not ok:
            failures.append(line)
        kind = "as ctest" if order.startswith("as ctest ") else order.split()[0]
        t = totals.setdefault(kind, [0, 0, 0, 0])
        t[0] += 1
        t[1] += ok
        t[2] += ran
        t[3] += passed
for kind, (count, ok, ran, passed) in totals.items():
    print("whole %s: %d runs, %d passed; %d tests, %d passed" % (kind, count, ok, ran, passed))
for line in failures:
    print(line)
print("whole: %d of %d runs failed; output in %s" % (len(failures), len(runs), outdir))
sys.exit(1 if failures else 0)
EOF
