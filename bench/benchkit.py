"""The Python benches' side-by-side runs: the app's way and its baseline run
alternately (A B, then B A, ...) so drift of a busy machine falls on both, and
the per-pair ratios are printed as min / median / max against a goal. A run
that fails ends the bench with a non-zero exit: no ratio is printed for work
that was not done. bench/benchkit.hpp is the C++ benches' twin; both print the
same "BENCH" row that scripts/bench collects into its table.
"""
import statistics
import sys
import traceback


def fail(what, error):
    print(f"bench FAILED: {what}: {error}", file=sys.stderr, flush=True)
    sys.exit(1)


def alternate(pairs, app, baseline):
    """Runs `pairs` pairs, the app first in even pairs and the baseline first in
    odd ones; each side answers its figure (a number, or a dict with "value").
    Answers [(app, baseline), ...] of what the sides answered."""
    out = []
    for i in range(pairs):
        got = {}
        order = ("app", "baseline") if i % 2 == 0 else ("baseline", "app")
        for side in order:
            try:
                got[side] = (app if side == "app" else baseline)()
            except SystemExit:
                raise
            except Exception as e:  # a run that failed fails the bench
                traceback.print_exc()
                fail(side, e)
            if got[side] is None:
                fail(side, "no figure")
        print(f"pair {i + 1} ({order[0]} first): app {shown(got['app'])}, baseline {shown(got['baseline'])}",
              file=sys.stderr, flush=True)
        out.append((got["app"], got["baseline"]))
    return out


def shown(v):
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k} {shown(x)}" for k, x in v.items()) + "}"
    return f"{v:.4g}" if isinstance(v, (int, float)) else str(v)


def figure(v):
    return v["value"] if isinstance(v, dict) else v


def ratios(pairs, inverse=False):
    """app / baseline per pair (baseline / app with `inverse`)."""
    return [figure(b) / figure(a) if inverse else figure(a) / figure(b) for a, b in pairs]


def goal_text(limit, at_least=False, on_max=False):
    return f"{'>=' if at_least else '<='} {limit:.2f} ({'max' if on_max else 'median'})"


def report(what, values, limit, at_least=False, on_max=False, kind="ratio"):
    """Prints the human line and the table row; answers whether the goal is met.
    `kind` names what the values are when they are not ratios (a difference in MiB)."""
    lo, med, hi = min(values), statistics.median(values), max(values)
    judged = (lo if at_least else hi) if on_max else med
    met = judged >= limit if at_least else judged <= limit
    goal = goal_text(limit, at_least, on_max)
    print(f"{what}: {len(values)} pairs, {kind} min {lo:.3f} / median {med:.3f} / max {hi:.3f}; "
          f"goal {goal}: {'met' if met else 'NOT met'}")
    print(f"BENCH\t{what}\t{lo:.3f}\t{med:.3f}\t{hi:.3f}\t{goal}\t{'yes' if met else 'no'}", flush=True)
    return met
