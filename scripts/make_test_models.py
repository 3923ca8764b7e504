#!/usr/bin/python3
"""Makes the small synthetic ONNX models the tests run. Usage: make_test_models.py OUTDIR

Each model shows one behaviour that no shipped model shows. Names are stable: tests refer to them.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 17
IR_VERSION = 8

NCHW = ["n", "c", "h", "w"]


def model_of(graph):
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def save(model, out_dir, name, check=True):
    model.ir_version = IR_VERSION
    if check:
        onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name))


def float_input(name="x", dims=None):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, NCHW if dims is None else dims)


def identity(out_dir):
    """x [n,c,h,w] float -> y, unchanged."""
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, NCHW)
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "identity", [float_input()], [y])
    save(model_of(graph), out_dir, "identity.onnx")


def identity_3d(out_dir):
    """x [b,t,c] float -> y, unchanged: a recogniser-shaped output."""
    dims = ["b", "t", "c"]
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, dims)
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "identity_3d",
                              [float_input(dims=dims)], [y])
    save(model_of(graph), out_dir, "identity_3d.onnx")


def two_outputs(out_dir):
    """x -> "zeta" = x and "alpha" = -x, declared zeta first (neither alphabetical nor node order)."""
    zeta = helper.make_tensor_value_info("zeta", TensorProto.FLOAT, NCHW)
    alpha = helper.make_tensor_value_info("alpha", TensorProto.FLOAT, NCHW)
    nodes = [helper.make_node("Neg", ["x"], ["alpha"]), helper.make_node("Identity", ["x"], ["zeta"])]
    graph = helper.make_graph(nodes, "two_outputs", [float_input()], [zeta, alpha])
    save(model_of(graph), out_dir, "two_outputs.onnx")


def cast_output(out_dir, file_name, elem_type, output_name):
    """x float -> Cast(x) of another element type."""
    y = helper.make_tensor_value_info(output_name, elem_type, NCHW)
    graph = helper.make_graph([helper.make_node("Cast", ["x"], [output_name], to=elem_type)], file_name,
                              [float_input()], [y])
    save(model_of(graph), out_dir, file_name)


def flat_1x40(out_dir):
    """Any x -> a constant [1, 40] output: a 2-D first output where a 3-D one is expected."""
    value = helper.make_tensor("v", TensorProto.FLOAT, [1, 40], [0.0] * 40)
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 40])
    graph = helper.make_graph([helper.make_node("Constant", [], ["y"], value=value)], "flat_1x40",
                              [float_input()], [y])
    save(model_of(graph), out_dir, "flat_1x40.onnx")


def sequence_output(out_dir):
    """x -> a sequence holding x: an output that is not a tensor."""
    seq = helper.make_tensor_sequence_value_info("seq", TensorProto.FLOAT, NCHW)
    graph = helper.make_graph([helper.make_node("SequenceConstruct", ["x"], ["seq"])], "sequence_output",
                              [float_input()], [seq])
    save(model_of(graph), out_dir, "sequence_output.onnx")


def no_outputs(out_dir):
    """A graph that declares no outputs (the checker refuses it, the runtime may not)."""
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["unused"])], "no_outputs", [float_input()], [])
    save(model_of(graph), out_dir, "no_outputs.onnx", check=False)


def reshape_fail(out_dir):
    """x -> Reshape(x, [7, 3]): loads, but every run on an input without 21 values fails."""
    shape = helper.make_tensor("shape", TensorProto.INT64, [2], [7, 3])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [7, 3])
    nodes = [helper.make_node("Constant", [], ["shape"], value=shape),
             helper.make_node("Reshape", ["x", "shape"], ["y"])]
    graph = helper.make_graph(nodes, "reshape_fail", [float_input()], [y])
    save(model_of(graph), out_dir, "reshape_fail.onnx")


def add_two(out_dir):
    """a [n,k] + b [n,k] -> sum: two inputs; shapes that do not broadcast fail at run time."""
    dims = ["n", "k"]
    a = helper.make_tensor_value_info("a", TensorProto.FLOAT, dims)
    b = helper.make_tensor_value_info("b", TensorProto.FLOAT, dims)
    s = helper.make_tensor_value_info("sum", TensorProto.FLOAT, dims)
    graph = helper.make_graph([helper.make_node("Add", ["a", "b"], ["sum"])], "add_two", [a, b], [s])
    save(model_of(graph), out_dir, "add_two.onnx")


def not_a_model(out_dir):
    """Bytes that are no ONNX model at all."""
    with open(os.path.join(out_dir, "not_a_model.onnx"), "wb") as f:
        f.write(b"this is not a protobuf model\n")


def colour_classifier(out_dir, file_name, weights):
    """x [n,3,h,w] -> "scores" [n,k] = per-channel means (over h, w) times a fixed [3,k] matrix.

    With the classifier's default normalisation a black image scores about -2 on every channel,
    a full channel about +2.3, so the matrices below pick one class per colour (see callers).
    """
    classes = len(weights[0])
    flat = [v for row in weights for v in row]
    w = helper.make_tensor("w", TensorProto.FLOAT, [3, classes], flat)
    scores = helper.make_tensor_value_info("scores", TensorProto.FLOAT, ["n", classes])
    nodes = [helper.make_node("ReduceMean", ["x"], ["means"], axes=[2, 3], keepdims=0),
             helper.make_node("Constant", [], ["w"], value=w),
             helper.make_node("MatMul", ["means", "w"], ["scores"])]
    graph = helper.make_graph(nodes, file_name, [float_input()], [scores])
    save(model_of(graph), out_dir, file_name)


def rectifier(out_dir, file_name, nodes, output_dims=None, extra=()):
    """Input "image" [n,3,h,w] float -> output "restored", made by `nodes`."""
    restored = helper.make_tensor_value_info("restored", TensorProto.FLOAT,
                                             NCHW if output_dims is None else output_dims)
    graph = helper.make_graph(list(extra) + nodes, file_name, [float_input("image")], [restored])
    save(model_of(graph), out_dir, file_name)


def const(name, dims, values):
    return helper.make_node("Constant", [], [name], value=helper.make_tensor(name, TensorProto.FLOAT, dims, values))


def rectifiers(out_dir):
    # The planes come back as they went in: the page unchanged.
    rectifier(out_dir, "uvdoc_identity.onnx", [helper.make_node("Identity", ["image"], ["restored"])])
    # image * 3 - 1: values from -1 to 2, outside the 0 .. 1 the conversion clamps to.
    rectifier(out_dir, "uvdoc_overrange.onnx",
              [helper.make_node("Mul", ["image", "three"], ["tripled"]),
               helper.make_node("Sub", ["tripled", "one"], ["restored"])],
              extra=[const("three", [], [3.0]), const("one", [], [1.0])])
    # Keeps plane 0 only (blue, when the planes are blue, green, red) and zeroes the others.
    rectifier(out_dir, "uvdoc_keep_plane0.onnx",
              [helper.make_node("Mul", ["image", "mask"], ["restored"])],
              extra=[const("mask", [1, 3, 1, 1], [1.0, 0.0, 0.0])])
    # Every image twice: 2N outputs for N inputs.
    rectifier(out_dir, "uvdoc_double_batch.onnx",
              [helper.make_node("Concat", ["image", "image"], ["restored"], axis=0)])
    # One plane (the mean of the three) instead of three.
    rectifier(out_dir, "uvdoc_one_plane.onnx",
              [helper.make_node("ReduceMean", ["image"], ["restored"], axes=[1], keepdims=1)],
              output_dims=["n", 1, "h", "w"])
    # The per-plane means, [n, 3]: an output that is not 4-D.
    rectifier(out_dir, "uvdoc_flat.onnx",
              [helper.make_node("ReduceMean", ["image"], ["restored"], axes=[2, 3], keepdims=0)],
              output_dims=["n", 3])


def detectors(out_dir):
    """x [n,3,h,w] -> "maps" [n,1,h,w] = sigmoid of the channel mean: a DB-shaped detector that
    finds every bright area (white about 0.89, black about 0.13 with the detector's normalisation)."""
    maps = helper.make_tensor_value_info("maps", TensorProto.FLOAT, ["n", 1, "h", "w"])
    mean = [helper.make_node("ReduceMean", ["x"], ["mean"], axes=[1], keepdims=1)]
    graph = helper.make_graph(mean + [helper.make_node("Sigmoid", ["mean"], ["maps"])], "det_bright",
                              [float_input()], [maps])
    save(model_of(graph), out_dir, "det_bright.onnx")
    # The same map reshaped to [1, 1, h, w]: one image works, a batch of several fails at run time.
    one = helper.make_tensor("one_image", TensorProto.INT64, [4], [1, 1, 0, 0])
    nodes = mean + [helper.make_node("Sigmoid", ["mean"], ["probs"]),
                    helper.make_node("Constant", [], ["one_image"], value=one),
                    helper.make_node("Reshape", ["probs", "one_image"], ["maps"])]
    graph = helper.make_graph(nodes, "det_bright_single", [float_input()], [maps])
    save(model_of(graph), out_dir, "det_bright_single.onnx")


def recognisers(out_dir):
    """x [n,3,h,w] -> "logits" [n,w,2]: per column, class 0 (blank) = the column mean, class 1 =
    its negation. Dark columns read as class 1, bright and padded (zero) columns as blank."""
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["n", "w", 2])
    axes = helper.make_tensor("axes", TensorProto.INT64, [1], [2])
    nodes = [helper.make_node("ReduceMean", ["x"], ["cols"], axes=[1, 2], keepdims=0),
             helper.make_node("Constant", [], ["axes"], value=axes),
             helper.make_node("Unsqueeze", ["cols", "axes"], ["blank"]),
             helper.make_node("Neg", ["blank"], ["dark"]),
             helper.make_node("Concat", ["blank", "dark"], ["logits"], axis=2)]
    graph = helper.make_graph(nodes, "rec_dark_columns", [float_input()], [logits])
    save(model_of(graph), out_dir, "rec_dark_columns.onnx")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    identity(out_dir)
    identity_3d(out_dir)
    two_outputs(out_dir)
    cast_output(out_dir, "int32_output.onnx", TensorProto.INT32, "y")
    cast_output(out_dir, "int64_output.onnx", TensorProto.INT64, "y")
    cast_output(out_dir, "uint8_output.onnx", TensorProto.UINT8, "bytes")
    cast_output(out_dir, "float64_output.onnx", TensorProto.DOUBLE, "wide")
    cast_output(out_dir, "bool_output.onnx", TensorProto.BOOL, "flags")
    flat_1x40(out_dir)
    sequence_output(out_dir)
    no_outputs(out_dir)
    reshape_fail(out_dir)
    add_two(out_dir)
    not_a_model(out_dir)
    # Class 0 black (every score below 0), 1 red, 2 green, 3 blue.
    colour_classifier(out_dir, "colour_classifier_4.onnx",
                      [[0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]])
    # Class 1 red, class 0 anything whose red mean is low.
    colour_classifier(out_dir, "colour_classifier_2.onnx", [[0.0, 1.0], [0.0, 0.0], [0.0, 0.0]])
    rectifiers(out_dir)
    detectors(out_dir)
    recognisers(out_dir)


if __name__ == "__main__":
    main()
