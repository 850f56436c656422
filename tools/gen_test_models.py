#!/usr/bin/python3
"""Writes the small ONNX models that the video-check tests and tools run.

Run with Debian's interpreter (/usr/bin/python3, python3-onnx): models use
opset 17 and IR version 8, which the bundled ONNX Runtime loads.

  colour-tracker.onnx   input [1, 3, S, S] of any S; one query per colour:
                        red -> horse (19), green -> person (1), blue -> horse,
                        plus one junk query (class 2, always confident).
                        Boxes are the colour's bounding box in frame fractions.
  const-*.onnx          fixed outputs for the decoding rules.
  broken-*.onnx         models the check must refuse with an error text.
"""
import argparse
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
NUM_CLASSES = 91
HORSE, PERSON, JUNK = 19, 1, 2
# Normalised channel value of a byte v: (v / 255 - mean) / std.
MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)


def norm(channel, byte):
    return float((np.float32(byte) / np.float32(255) - MEAN[channel]) / STD[channel])


def save(model, out_dir, name):
    model.ir_version = 8
    onnx.checker.check_model(model)
    path = os.path.join(out_dir, name)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name + "_v"))


def colour_tracker():
    nodes = []
    n = iter(range(100000))

    def op(kind, inputs, **attrs):
        out = f"t{next(n)}"
        nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def c(array):
        out = f"c{next(n)}"
        nodes.append(const(out, np.asarray(array)))
        return out

    # The three planes [S, S] of the one image.
    planes = []
    for ch in range(3):
        sl = op("Slice", ["input", c(np.array([ch], np.int64)), c(np.array([ch + 1], np.int64)),
                          c(np.array([1], np.int64))])
        planes.append(op("Squeeze", [sl, c(np.array([0, 1], np.int64))]))

    shape = op("Shape", ["input"])
    side_i = op("Gather", [shape, c(np.array(3, np.int64))], axis=0)
    side = op("Cast", [side_i], to=TensorProto.FLOAT)
    idx = op("Range", [c(np.array(0.0, np.float32)), side, c(np.array(1.0, np.float32))])
    pos_lo = op("Div", [idx, side])
    pos_hi = op("Div", [op("Add", [idx, c(np.array(1.0, np.float32))]), side])
    big = c(np.array(4.0, np.float32))
    neg_big = c(np.array(-4.0, np.float32))

    def channel_test(ch, high):
        # A byte above 150 counts as high, below 90 as low.
        if high:
            return op("Greater", [planes[ch], c(np.array(norm(ch, 150), np.float32))])
        return op("Less", [planes[ch], c(np.array(norm(ch, 90), np.float32))])

    def query(colour, cls):
        tests = [channel_test(ch, ch == colour) for ch in range(3)]
        mask = op("And", [op("And", [tests[0], tests[1]]), tests[2]])
        maskf = op("Cast", [mask], to=TensorProto.FLOAT)
        cols = op("Greater", [op("ReduceMax", [maskf], axes=[0], keepdims=0), c(np.array(0.5, np.float32))])
        rows = op("Greater", [op("ReduceMax", [maskf], axes=[1], keepdims=0), c(np.array(0.5, np.float32))])
        x0 = op("ReduceMin", [op("Where", [cols, pos_lo, big])], keepdims=1)
        x1 = op("ReduceMax", [op("Where", [cols, pos_hi, neg_big])], keepdims=1)
        y0 = op("ReduceMin", [op("Where", [rows, pos_lo, big])], keepdims=1)
        y1 = op("ReduceMax", [op("Where", [rows, pos_hi, neg_big])], keepdims=1)
        half = c(np.array(0.5, np.float32))
        cx = op("Mul", [op("Add", [x0, x1]), half])
        cy = op("Mul", [op("Add", [y0, y1]), half])
        w = op("Sub", [x1, x0])
        h = op("Sub", [y1, y0])
        present = op("Cast", [op("ReduceMax", [op("Cast", [cols], to=TensorProto.FLOAT)], keepdims=1)],
                     to=TensorProto.BOOL)
        zero4 = c(np.zeros(4, np.float32))
        box = op("Where", [present, op("Concat", [cx, cy, w, h], axis=0), zero4])
        # Logit 6 for the class when the colour is there, -8 elsewhere.
        onehot = np.zeros(NUM_CLASSES, np.float32)
        onehot[cls] = 1
        gain = op("Where", [present, c(np.array([14.0], np.float32)), c(np.array([0.0], np.float32))])
        row = op("Add", [c(np.full(NUM_CLASSES, -8.0, np.float32)), op("Mul", [c(onehot), gain])])
        return box, row

    boxes, rows = [], []
    for colour, cls in ((0, HORSE), (1, PERSON), (2, HORSE)):
        b, r = query(colour, cls)
        boxes.append(b)
        rows.append(r)
    junk_row = np.full(NUM_CLASSES, -8.0, np.float32)
    junk_row[JUNK] = 6.0
    boxes.append(c(np.array([0.5, 0.5, 1.0, 1.0], np.float32)))
    rows.append(c(junk_row))

    q = len(boxes)
    all_boxes = op("Concat", boxes, axis=0)
    all_rows = op("Concat", rows, axis=0)
    nodes.append(helper.make_node("Reshape", [all_boxes, c(np.array([1, q, 4], np.int64))], ["pred_boxes"]))
    nodes.append(helper.make_node("Reshape", [all_rows, c(np.array([1, q, NUM_CLASSES], np.int64))],
                                  ["pred_logits"]))
    graph = helper.make_graph(
        nodes, "colour-tracker",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "S", "S"])],
        [helper.make_tensor_value_info("pred_boxes", TensorProto.FLOAT, [1, q, 4]),
         helper.make_tensor_value_info("pred_logits", TensorProto.FLOAT, [1, q, NUM_CLASSES])])
    return helper.make_model(graph, opset_imports=OPSET, producer_name="velmora-tests")


def constant_model(outputs, input_shape=(1, 3, "S", "S"), inputs=True):
    """outputs: list of (name, numpy array); the input is declared and ignored."""
    nodes, infos = [], []
    for name, array in outputs:
        nodes.append(const(name, array))
        infos.append(helper.make_tensor_value_info(
            name, onnx.mapping.NP_TYPE_TO_TENSOR_TYPE[array.dtype], list(array.shape)))
    ins = [helper.make_tensor_value_info("input", TensorProto.FLOAT, list(input_shape))] if inputs else []
    graph = helper.make_graph(nodes, "constant", ins, infos)
    return helper.make_model(graph, opset_imports=OPSET, producer_name="velmora-tests")


def logits(rows):
    """rows: list of dicts class -> logit; other classes -20."""
    out = np.full((1, len(rows), NUM_CLASSES), -20.0, np.float32)
    for k, row in enumerate(rows):
        for cls, value in row.items():
            out[0, k, cls] = value
    return out


def boxes_for(count):
    """Distinct boxes: query k gets cx = k / 100."""
    out = np.zeros((1, count, 4), np.float32)
    for k in range(count):
        out[0, k] = [k / 100.0, 0.5, 0.2, 0.3]
    return out


def constant_models():
    f32 = np.float32
    models = {}
    three = boxes_for(3)
    base_logits = logits([{HORSE: 3.0}, {PERSON: 2.0}, {5: 9.0}])
    models["const-names-dets-boxes"] = constant_model(
        [("boxes", three + f32(0.25)), ("dets", three), ("logits", base_logits)])
    models["const-names-scores-logits"] = constant_model(
        [("pred_boxes", three), ("scores", logits([{PERSON: 3.0}, {}, {}])), ("logits", base_logits)])
    models["const-names-pred"] = constant_model([("pred_logits", base_logits), ("pred_boxes", three)])
    models["const-no-labels"] = constant_model([("boxes", three), ("other", base_logits)])
    models["const-no-outputs-known"] = constant_model([("a", three), ("b", base_logits)])
    # Ties, the order of equal scores, filtered classes, unusual boxes.
    tie_rows = [
        {PERSON: 2.0, HORSE: 2.0},   # 0: tie -> person
        {HORSE: 0.0},                # 1: 0.5
        {0: 8.0}, {2: 8.0}, {90: 8.0},  # 2-4: other classes, 0.99+
        {HORSE: 0.0},                # 5: 0.5
        {HORSE: 2.2},                # 6: 0.9
        {HORSE: 0.0},                # 7: 0.5
        {HORSE: float("nan"), 3: 1.0},  # 8: NaN never wins -> class 3
        {PERSON: -0.2007},           # 9: near the default border
    ]
    tie_boxes = boxes_for(len(tie_rows))
    tie_boxes[0, 6] = [-0.1, 0.5, 1.3, 0.4]
    models["const-decoding"] = constant_model([("pred_boxes", tie_boxes), ("pred_logits", logits(tie_rows))])
    many = [{PERSON: 1.0 + k * 0.05} for k in range(40)]
    models["const-forty-persons"] = constant_model(
        [("pred_boxes", boxes_for(40)), ("pred_logits", logits(many))])
    models["const-empty-queries"] = constant_model(
        [("pred_boxes", np.zeros((1, 0, 4), f32)), ("pred_logits", np.zeros((1, 0, NUM_CLASSES), f32))])
    models["const-no-classes"] = constant_model(
        [("pred_boxes", boxes_for(3)), ("pred_logits", np.zeros((1, 3, 0), f32))])
    # Outputs whose shape or size does not match what decoding reads.
    models["const-boxes-flat"] = constant_model(
        [("pred_boxes", np.zeros((4,), f32)), ("pred_logits", logits([{HORSE: 3.0}]))])
    models["const-boxes-three-wide"] = constant_model(
        [("pred_boxes", np.zeros((1, 2, 3), f32)), ("pred_logits", logits([{HORSE: 3.0}, {}]))])
    models["const-logits-short"] = constant_model(
        [("pred_boxes", boxes_for(3)), ("pred_logits", logits([{HORSE: 3.0}]))])
    models["const-logits-scalar"] = constant_model(
        [("pred_boxes", boxes_for(1)), ("pred_logits", np.array(1.0, f32))])
    # Broken models.
    models["broken-int-boxes"] = constant_model(
        [("pred_boxes", np.zeros((1, 1, 4), np.int64)), ("pred_logits", logits([{HORSE: 3.0}]))])
    models["broken-int-logits"] = constant_model(
        [("pred_boxes", boxes_for(1)), ("pred_logits", np.zeros((1, 1, NUM_CLASSES), np.int64))])
    return models


def fixed_input_model():
    """Declares a 64 x 64 input and uses it, so another size fails the run."""
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["m"], axes=[1, 2, 3], keepdims=0),
        const("zeros_boxes", np.zeros((1, 1, 4), np.float32)),
        helper.make_node("Reshape", ["m", "shape3"], ["m3"]),
        const("shape3", np.array([1, 1, 1], np.int64)),
        helper.make_node("Add", ["zeros_boxes", "m3"], ["pred_boxes"]),
        const("zeros_logits", np.zeros((1, 1, NUM_CLASSES), np.float32)),
        helper.make_node("Add", ["zeros_logits", "m3"], ["pred_logits"]),
    ]
    # Topological order: constants first.
    nodes = [nodes[1], nodes[3], nodes[5], nodes[0], nodes[2], nodes[4], nodes[6]]
    graph = helper.make_graph(
        nodes, "fixed-input",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 64, 64])],
        [helper.make_tensor_value_info("pred_boxes", TensorProto.FLOAT, [1, 1, 4]),
         helper.make_tensor_value_info("pred_logits", TensorProto.FLOAT, [1, 1, NUM_CLASSES])])
    return helper.make_model(graph, opset_imports=OPSET, producer_name="velmora-tests")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    save(colour_tracker(), args.out_dir, "colour-tracker.onnx")
    for name, model in constant_models().items():
        save(model, args.out_dir, name + ".onnx")
    save(fixed_input_model(), args.out_dir, "broken-fixed-input.onnx")
    save(constant_model([("pred_boxes", boxes_for(1)), ("pred_logits", logits([{HORSE: 3.0}]))], inputs=False),
         args.out_dir, "broken-no-input.onnx")
    with open(os.path.join(args.out_dir, "broken-garbage.onnx"), "wb") as f:
        f.write(b"this is not a model\n" * 8)
    with open(os.path.join(args.out_dir, ".stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
