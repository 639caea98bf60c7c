"""The five result figures of one response drawn with matplotlib, for timing
beside loopsense's own charts (bench/charts_side_by_side.sh).

Usage: /usr/bin/python3 bench/charts_matplotlib.py RESPONSE.json OUT_DIR
Prints the seconds spent drawing and saving the five PNG files (100 dpi),
reading the JSON excluded.
"""
import json
import os
import subprocess
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib import font_manager, gridspec  # noqa: E402

# Matplotlib names the collection of Noto Sans CJK by its first face ("JP");
# the glyphs drawn here are the same in every face.
_cjk = subprocess.run(["fc-match", "-f", "%{file}", "Noto Sans CJK SC"], capture_output=True, text=True).stdout
if _cjk:
    font_manager.fontManager.addfont(_cjk)
plt.rcParams["font.sans-serif"] = ["Noto Sans CJK SC", "Noto Sans CJK JP"]
plt.rcParams["axes.unicode_minus"] = False
FONT_SIZE = 12


def score_block(fig, outer, r, i1, i2, signals, title, score_key, label, share=None, score_share=None, legend=False):
    gs = gridspec.GridSpecFromSubplotSpec(3, 1, subplot_spec=outer, hspace=0.05)
    ax = fig.add_subplot(gs[0:2], sharex=share)
    x = list(range(i1, i2))
    for key in signals:
        ax.plot(x, r[key][i1:i2], label=key)
    ax.legend(loc="best", fontsize=FONT_SIZE)
    ax.set_title(title(), fontsize=FONT_SIZE)
    ax.tick_params(labelsize=FONT_SIZE)
    ax.grid(True)
    sx = fig.add_subplot(gs[2], sharex=score_share if score_share is not None else ax)
    sx.fill_between(x, 0, r[score_key][i1:i2], facecolor="r", alpha=0.35, label=label())
    sx.set_ylim([0, 100])
    sx.tick_params(labelcolor="k", labelsize=FONT_SIZE)
    if legend:
        sx.legend(loc="best", fontsize=FONT_SIZE)
    sx.grid(True)
    ax.label_outer()
    sx.label_outer()
    return ax


def std_title(info, r, suffix, key):
    return lambda: str(int(info["loop_id"])) + " -- " + str(info["loop_name"]) + suffix + format(r[key], ".0f")


def band(prefix, r, key):
    return lambda: prefix + str(r[key]) + ")"


def two_blocks(info, r, i1, i2, first, second):
    fig = plt.figure(figsize=(10.0, 6.0), facecolor="w", tight_layout=True)
    gs = gridspec.GridSpec(2, 1, figure=fig)
    score_block(fig, gs[0], r, i1, i2, *first)
    score_block(fig, gs[1], r, i1, i2, *second)


def comprehensive(info, r, i1, i2):
    fig = plt.figure(figsize=(10.0, 9.0), facecolor="w", tight_layout=True)
    gs = gridspec.GridSpec(3, 1, figure=fig)

    def title():
        return ("loop_id = " + repr(info["loop_id"]) + ", loop_name = " + repr(info["loop_name"])
                + "\n    回路综合得分 = " + str(r["comprehensive_score"]) + " (振荡" + str(r["LOOP_oscillation_score"])
                + ", 偏差" + str(r["PV_bias_score"]) + ", 性能" + str(r["PV_benchmark_score"]) + " (基准: ±"
                + format(r["Three_Sigma_num"], ".2f") + ") )\n    分类: " + str(r["loop_state_str"]) + "; 评价: "
                + str(r["Monitor_Res_Msg_CN"]) + "\n    Classify: " + str(r["loop_state_str_EN"]) + "; Evaluate: "
                + str(r["Monitor_Res_Msg_EN"]))

    ax01 = score_block(fig, gs[0], r, i1, i2, ["PV", "SP"], title, "comprehensive_score_array",
                       band("综合得分(平均值", r, "comprehensive_score"), legend=True)
    ax1 = fig.add_subplot(gs[1], sharex=ax01)
    ax1.plot(list(range(i1, i2)), r["OP"][i1:i2], label="OP")
    ax1.tick_params(labelsize=FONT_SIZE)
    ax1.legend(loc="best", fontsize=FONT_SIZE)
    ax1.set_title(str(int(info["loop_id"])) + " -- " + str(info["loop_name"]) + " OP", fontsize=FONT_SIZE)
    ax1.grid(True)
    score_block(fig, gs[2], r, i1, i2, ["MODE"],
                lambda: "MODE & device_load_array \n device_load_score = %f" % r["device_load_score"],
                "device_load_array", band("负荷标志(平均值", r, "device_load_score"),
                share=ax01, score_share=ax01, legend=True)


def diagnosis(r):
    fig = plt.figure(figsize=(8.0, 8.0), facecolor="w", tight_layout=True)
    gs = gridspec.GridSpec(2, 2, figure=fig)
    panels = [
        ([("Diagnosis_freqs", "Diagnosis_PVfft", "-", "PVfft")], "PV频谱"),
        ([("Diagnosis_Scatter_OP", "Diagnosis_Scatter_PV", ".", "OP-PV"),
          ("Diagnosis_Scatter_PrdLine_OP", "Diagnosis_Scatter_PrdLine_PV", "-", "prdline")], "OP/PV散点与拟合"),
        ([("Diagnosis_freqs", "Diagnosis_OPfft", "-", "OPfft")], "OP频谱"),
        ([("Diagnosis_Valve_Stiction_x", "Diagnosis_Valve_Stiction_y", "-", "Valve_Stiction")], "阀门线性度"),
    ]
    for k, (series, title) in enumerate(panels):
        ax = plt.subplot(gs[k])
        for x, y, fmt, label in series:
            ax.plot(r[x], r[y], fmt, label=label)
        ax.set_title(title)
        ax.grid(True)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        response = json.load(f)
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    info, r = response["loop_info"], response["tasks_return_all"]
    i1, i2 = 0, len(r["PV"])
    start = time.perf_counter()
    comprehensive(info, r, i1, i2)
    two_blocks(info, r, i1, i2,
               (["OP"], std_title(info, r, " OP, auto_est_score_array\n 自控投运率得分 = ", "mode_est_auto_rate"),
                "auto_est_score_array", band("得分(平均值", r, "mode_est_auto_rate")),
               (["OP"], std_title(info, r, " OP, OP_saturation_array\n OP饱和得分 = ", "OP_saturation_score"),
                "OP_saturation_array", band("得分(平均值", r, "OP_saturation_score")))
    two_blocks(info, r, i1, i2,
               (["PV", "SP"], std_title(info, r, " SP, PV, PV_bias_array\n PV静态偏差得分 = ", "PV_bias_score"),
                "PV_bias_array", band("得分(平均值", r, "PV_bias_score")),
               (["PV", "SP"], lambda: "ID = " + str(info["loop_id"]) + ", PV自控性能得分 = "
                + str(r["PV_benchmark_score"]) + "\n    3Sigma_benchmark = " + format(r["Three_Sigma_num"], ".2f"),
                "PV_benchmark_array", band("得分(平均值", r, "PV_benchmark_score")))
    two_blocks(info, r, i1, i2,
               (["PV"], std_title(info, r, " PV, PV_oscillation_score\n PV振荡得分 = ", "PV_oscillation_score"),
                "PV_oscillation_score_array", band("得分(平均值", r, "PV_oscillation_score")),
               (["OP"], std_title(info, r, " OP, OP_oscillation_score_array\n OP振荡得分 = ", "OP_oscillation_score"),
                "OP_oscillation_score_array", band("得分(平均值", r, "OP_oscillation_score")))
    diagnosis(r)
    names = ["comprehensive", "auto", "bias_benchmark", "oscillation", "diagnosis"]
    for num, name in zip(plt.get_fignums(), names):
        plt.figure(num).savefig(os.path.join(out, "%s_%s.png" % (info["loop_id"], name)), dpi=100)
    plt.close("all")
    print("matplotlib: five figures in %.3f s" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
