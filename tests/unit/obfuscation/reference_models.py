#!/usr/bin/env python3
"""Independent reference for the golden numbers of ml_models_test.cc.

Replays std::mt19937_64 (the standard's definition, checked against its published 10000th
output), fills the LSTM's weights as the models do (unit = top 53 bits of a draw, weight =
(2·unit − 1)·sqrt(6 / (rows + cols)), input weights then hidden weights) and runs the LSTM cell,
transformer and ensemble in plain Python. Prints the values the test expects.
"""
import math

MASK64 = (1 << 64) - 1


class MT19937_64:
    N, M = 312, 156

    def __init__(self, seed):
        self.mt = [0] * self.N
        self.mt[0] = seed & MASK64
        for i in range(1, self.N):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64
        self.index = self.N

    def _twist(self):
        upper, lower = 0xFFFFFFFF80000000, 0x7FFFFFFF
        for i in range(self.N):
            y = (self.mt[i] & upper) | (self.mt[(i + 1) % self.N] & lower)
            value = self.mt[(i + self.M) % self.N] ^ (y >> 1)
            if y & 1:
                value ^= 0xB5026F5AA96619E9
            self.mt[i] = value
        self.index = 0

    def __call__(self):
        if self.index >= self.N:
            self._twist()
        y = self.mt[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & MASK64


def check_engine():
    engine = MT19937_64(5489)
    for _ in range(9999):
        engine()
    assert engine() == 9981545732273789042, "mt19937_64 replay differs from the standard"


def random_matrix(engine, rows, cols):
    limit = math.sqrt(6.0 / (rows + cols))
    return [[(2 * ((engine() >> 11) * 2.0**-53) - 1) * limit for _ in range(cols)] for _ in range(rows)]


def mul_vec_accumulate(matrix, x, y):
    for r, xr in enumerate(x):
        if xr == 0:
            continue
        row = matrix[r]
        for c in range(len(y)):
            y[c] += row[c] * xr


def sigmoid(v):
    return 1 / (1 + math.exp(-v))


class LSTM:
    def __init__(self, engine, inputs=20, hidden=64):
        self.hidden = hidden
        self.ih = random_matrix(engine, inputs, 4 * hidden)
        self.hh = random_matrix(engine, hidden, 4 * hidden)
        self.h = [0.0] * hidden
        self.c = [0.0] * hidden

    def forward(self, x):
        H = self.hidden
        g = [0.0] * (4 * H)
        mul_vec_accumulate(self.ih, x, g)
        mul_vec_accumulate(self.hh, self.h, g)
        for i in range(H):  # the bias is zero
            input_gate = sigmoid(g[i])
            forget_gate = sigmoid(g[H + i])
            candidate = math.tanh(g[2 * H + i])
            output_gate = sigmoid(g[3 * H + i])
            self.c[i] = input_gate * candidate + forget_gate * self.c[i]
            self.h[i] = output_gate * math.tanh(self.c[i])
        return list(self.h)


def transformer(x, width=64, layers=2):
    # The feed-forward weights start at zero and nothing changes them.
    ff1 = [[0.0] * (4 * width) for _ in range(width)]
    ff2 = [[0.0] * width for _ in range(4 * width)]
    v = list(x)
    for _ in range(layers):
        f = [0.0] * (4 * width)
        mul_vec_accumulate(ff1, v, f)
        f = [max(value, 0.0) for value in f]
        mul_vec_accumulate(ff2, f, v)  # the residual: added onto the layer's input
    return v


def input_vector():
    # Every fourth value zero, so that skipped rows are part of the check.
    return [0.0 if i % 4 == 3 else (i + 1) / 20.0 for i in range(20)]


def main():
    check_engine()
    lstm = LSTM(MT19937_64(42))
    first = lstm.forward(input_vector())
    second = lstm.forward(input_vector())
    score = [0.5 * h + 0.5 * t for h, t in zip(first, transformer(first))][0]
    second_score = [0.5 * h + 0.5 * t for h, t in zip(second, transformer(second))][0]
    print("first call  h[0], h[1], h[63]: %.17g %.17g %.17g" % (first[0], first[1], first[63]))
    print("second call h[0], h[1], h[63]: %.17g %.17g %.17g" % (second[0], second[1], second[63]))
    print("first prediction score: %.17g" % score)
    print("second prediction score: %.17g" % second_score)
    engine = MT19937_64(42)
    print("first weight: %.17g" % ((2 * ((engine() >> 11) * 2.0**-53) - 1) * math.sqrt(6.0 / 276)))


if __name__ == "__main__":
    main()
