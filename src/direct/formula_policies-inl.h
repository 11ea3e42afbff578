// The formula table's definitions, without include guard or namespace: the
// includer chooses the namespace. formula_table.h puts them in
// zelvani::formula for plain numbers; the vector kernels put them, text for
// text, in each instruction set's namespace, where they are compiled for that
// instruction set (so the lane operations inline into them). Includes belong
// in the includer, before the namespace opens.

using std::abs;

// Three-valued sign as the absolute-value formulas use it; a NaN has none.
inline int signOf(double v) {
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  if (v == 0.0) return 0;
  throw ArithmeticError("sign of NaN");
}

// cos(theta·k) and sin(theta·k): the phase of type r at count k, taken
// afresh from the count, never carried by rotation; correctly rounded, so
// every platform gets the same bits.
inline void phaseOf(double theta, int64_t k, double& u, double& v) {
  const double phase = theta * static_cast<double>(k);
  ::zelvani::math::sincos(phase, v, u);
}

// The operations of plain numbers, and the one value a formula may need
// besides z and c: the rotation angle of type r.
struct PlainOps {
  double theta = 0.0;

  template <class Count>
  using PhaseOf = double;

  // then() or otherwise(); only the chosen one is evaluated.
  template <class Then, class Otherwise>
  static auto select(bool condition, const Then& then, const Otherwise& otherwise) {
    return condition ? then() : otherwise();
  }
  // sign(s) + sign(A) != 0; a NaN ends the call.
  static bool signsDoNotCancel(double A, double s) { return signOf(s) + signOf(A) != 0; }
  static bool isOdd(int64_t k) { return k % 2 == 1; }
  // Through this thread's phase table, as the vector rows do: each count's
  // phase is computed once.
  void phase(int64_t k, double& u, double& v) const {
    ::zelvani::vector::PhaseCache& phases = ::zelvani::vector::phaseCache();
    phases.prepare(theta);
    phases.get(k, u, v);
  }
  // Plain numbers raise a sign of NaN at once, so none is left to report.
  static constexpr bool takeNaNSigns() { return false; }
};

// A pixel's offset (a, b) from the reference, with a·a and b·b: the
// divergence test forms them and the next step reuses them.
template <class V>
struct Delta {
  V a, b, aa, bb;

  static Delta of(V a, V b) { return {a, b, a * a, b * b}; }
  void renewSquares() {
    aa = a * a;
    bb = b * b;
  }
};

// A bilinear map of a run of steps, δz ↦ A·δz + B·δc with A = (ar, ai) and
// B = (br, bi), applied to the offset (a, b) of a pixel at δc = (dx, dy).
// One definition for every engine: the order of the operations is the result.
template <class V>
inline void applyLinearMap(const V& ar, const V& ai, const V& br, const V& bi, const V& a,
                           const V& b, const V& dx, const V& dy, V& an, V& bn) {
  an = ((ar * a - ai * b) + br * dx) - bi * dy;
  bn = ((ai * a + ar * b) + bi * dx) + br * dy;
}

// The change of z² between the reference Z = (X, Y) and Z + delta (a, b):
// its real part and its imaginary part without the factor 2.
template <class R, class V>
inline V squareDeltaRe(R X, R Y, const Delta<V>& d) {
  return 2 * (X * d.a - Y * d.b) + d.aa - d.bb;
}
template <class R, class V>
inline V halfSquareDeltaIm(R X, R Y, const Delta<V>& d) {
  return X * d.b + Y * d.a + d.a * d.b;
}

// The absolute-difference rule: the change of |A + s| beside |A|, as
// same(|s|) when the signs do not cancel, opposite(|s|) when |A| is the
// larger, else crossing(|A + s| − |A|). A is shared by every lane, so a lane
// type can take its sign once.
template <class Ops, class R, class V, class Same, class Opposite, class Crossing>
inline V absoluteDifference(const Ops& ops, R A, V s, const Same& same, const Opposite& opposite,
                            const Crossing& crossing) {
  return ops.select(ops.signsDoNotCancel(A, s), same, [&] {
    return ops.select(abs(A) > abs(s), opposite, crossing);
  });
}

// Defaults of a formula: c enters the same way at every count, and the
// delta step takes no signs (so it cannot meet the sign of a NaN).
// countPeriod: the steps depend on the count only modulo countPeriod, so a
// pixel whose z repeats bit for bit at two counts congruent modulo it has
// entered a cycle; 0 when every count enters differently (type r).
struct FormulaTraits {
  static constexpr int countPeriod = 1;
  static constexpr bool needsTheta = false;
  static constexpr bool signTests = false;
};

// Formulas whose first iterate is c itself.
struct StartsAtC : FormulaTraits {
  template <class V, class Ops>
  static void start(V cr, V ci, const Ops&, V& x, V& y) {
    x = cr;
    y = ci;
  }
  template <class V, class Ops>
  static void startDelta(V dx, V dy, const Ops&, V& a, V& b) {
    a = dx;
    b = dy;
  }
};

struct TypeM : StartsAtC {
  static constexpr char letter = 'm';
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K, const Ops&) {
    const V xn = (x * x - y * y) + cr;
    y = (2 * x) * y + ci;
    x = xn;
  }
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K, const Ops&) {
    const V an = squareDeltaRe(X, Y, d) + dx;
    d.b = 2 * halfSquareDeltaIm(X, Y, d) + dy;
    d.a = an;
  }
};

struct TypeB : FormulaTraits {
  static constexpr char letter = 'b';
  static constexpr bool signTests = true;
  template <class V, class Ops>
  static void start(V cr, V ci, const Ops&, V& x, V& y) {
    x = cr;
    y = -ci;
  }
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K, const Ops&) {
    const V xn = (x * x - y * y) + cr;
    y = 2 * abs(x * y) - ci;
    x = xn;
  }
  template <class V, class Ops>
  static void startDelta(V dx, V dy, const Ops&, V& a, V& b) {
    a = dx;
    b = -dy;
  }
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K, const Ops& ops) {
    const V an = squareDeltaRe(X, Y, d) + dx;
    const V s = halfSquareDeltaIm(X, Y, d);
    const R A = X * Y;
    d.b = absoluteDifference(
        ops, A, s, [&] { return 2 * abs(s) - dy; }, [&] { return -2 * abs(s) - dy; },
        [&] { return 2 * (abs(s + A) - abs(A)) - dy; });
    d.a = an;
  }
};

// The real part shared by types f and c: the change of abs(x·x − y·y).
template <class R, class V, class Ops>
inline V absRealDeltaStep(R X, R Y, const Delta<V>& d, V dx, const Ops& ops) {
  const V s = squareDeltaRe(X, Y, d);
  const R XX = X * X;
  const R YY = Y * Y;
  const R A = XX - YY;
  return absoluteDifference(
      ops, A, s, [&] { return abs(s) + dx; }, [&] { return -abs(s) + dx; },
      [&] { return (abs(s + XX - YY) - abs(A)) + dx; });
}

struct TypeF : StartsAtC {
  static constexpr char letter = 'f';
  static constexpr bool signTests = true;
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K, const Ops&) {
    const V xn = abs(x * x - y * y) + cr;
    y = 2 * abs(x * y) + ci;
    x = xn;
  }
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K, const Ops& ops) {
    const V an = absRealDeltaStep(X, Y, d, dx, ops);
    const V s = halfSquareDeltaIm(X, Y, d);
    const R A = X * Y;
    d.b = absoluteDifference(
        ops, A, s, [&] { return 2 * abs(s) + dy; }, [&] { return -2 * abs(s) + dy; },
        [&] { return 2 * (abs(s + A) - abs(A)) + dy; });
    d.a = an;
  }
};

struct TypeC : StartsAtC {
  static constexpr char letter = 'c';
  static constexpr bool signTests = true;
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K, const Ops&) {
    const V xn = abs(x * x - y * y) + cr;
    y = (2 * x) * y + ci;
    x = xn;
  }
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K, const Ops& ops) {
    const V an = absRealDeltaStep(X, Y, d, dx, ops);
    d.b = 2 * halfSquareDeltaIm(X, Y, d) + dy;
    d.a = an;
  }
};

struct TypeP : StartsAtC {
  static constexpr char letter = 'p';
  static constexpr bool signTests = true;
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K, const Ops&) {
    const V xn = (x * x - y * y) + cr;
    y = (2 * x) * abs(y) + ci;
    x = xn;
  }
  // The rule applied to the imaginary parts themselves: A = Y, s = b.
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K, const Ops& ops) {
    const V an = squareDeltaRe(X, Y, d) + dx;
    const V tail = d.a * abs(Y + d.b);
    d.b = absoluteDifference(
        ops, Y, d.b, [&] { return 2 * (X * abs(d.b) + tail) + dy; },
        [&] { return 2 * ((-X) * abs(d.b) + tail) + dy; },
        [&] { return 2 * (X * (abs(Y + d.b) - abs(Y)) + tail) + dy; });
    d.a = an;
  }
};

// Type r: c enters the value of count k rotated by theta·k.
struct TypeR : FormulaTraits {
  static constexpr char letter = 'r';
  static constexpr int countPeriod = 0;
  static constexpr bool needsTheta = true;
  template <class V, class Ops>
  static void start(V cr, V ci, const Ops& ops, V& x, V& y) {
    double u, v;
    ops.phase(int64_t{1}, u, v);
    x = cr * u - ci * v;
    y = cr * v + ci * u;
  }
  // k is the count of the value being formed.
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K k, const Ops& ops) {
    typename Ops::template PhaseOf<K> u, v;
    ops.phase(k, u, v);
    const V xn = ((x * x - y * y) + cr * u) - ci * v;
    y = ((2 * x) * y + cr * v) + ci * u;
    x = xn;
  }
  template <class V, class Ops>
  static void startDelta(V dx, V dy, const Ops& ops, V& a, V& b) {
    start(dx, dy, ops, a, b);
  }
  // n is the reference index; the new delta belongs to count n + 1.
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K n, const Ops& ops) {
    double u, v;
    ops.phase(n + 1, u, v);
    const V an = squareDeltaRe(X, Y, d) + dx * u - dy * v;
    d.b = 2 * halfSquareDeltaIm(X, Y, d) + dx * v + dy * u;
    d.a = an;
  }
};

// Type t: c enters the value of count k with the sign (−1)^k.
struct TypeT : FormulaTraits {
  static constexpr char letter = 't';
  static constexpr int countPeriod = 2;
  template <class V, class Ops>
  static void start(V cr, V ci, const Ops&, V& x, V& y) {
    x = -cr;
    y = -ci;
  }
  template <class V, class C, class K, class Ops>
  static void step(V& x, V& y, V cr, C ci, K k, const Ops& ops) {
    const V re = x * x - y * y;
    const V im = (2 * x) * y;
    const auto odd = ops.isOdd(k);
    x = ops.select(odd, [&] { return re - cr; }, [&] { return re + cr; });
    y = ops.select(odd, [&] { return im - ci; }, [&] { return im + ci; });
  }
  template <class V, class Ops>
  static void startDelta(V dx, V dy, const Ops&, V& a, V& b) {
    a = -dx;
    b = -dy;
  }
  template <class R, class V, class Dy, class K, class Ops>
  static void deltaStep(R X, R Y, Delta<V>& d, V dx, Dy dy, K n, const Ops& ops) {
    const V re = squareDeltaRe(X, Y, d);
    const V im = 2 * halfSquareDeltaIm(X, Y, d);
    const bool odd = ops.isOdd(n + 1);
    d.a = ops.select(odd, [&] { return re - dx; }, [&] { return re + dx; });
    d.b = ops.select(odd, [&] { return im - dy; }, [&] { return im + dy; });
  }
};

// Every formula, in the order of their ids.
using Formulas = std::tuple<TypeM, TypeB, TypeF, TypeC, TypeP, TypeR, TypeT>;

// A formula's position in Formulas, for code that is handed the formula at
// run time (the vector kernels behind their dispatch).
template <class Formula, std::size_t I = 0>
constexpr uint8_t formulaId() {
  if constexpr (std::is_same_v<std::tuple_element_t<I, Formulas>, Formula>) {
    return static_cast<uint8_t>(I);
  } else {
    return formulaId<Formula, I + 1>();
  }
}

// Calls body.template operator()<Formula>() for every formula in turn.
template <class Body>
inline void forEachFormula(Body&& body) {
  std::apply([&](auto... formulas) { (body.template operator()<decltype(formulas)>(), ...); },
             Formulas{});
}

// Calls body.template operator()<Formula>() for the formula with id `id`.
template <class Body, std::size_t I = 0>
inline void withFormula(uint8_t id, Body&& body) {
  if constexpr (I < std::tuple_size_v<Formulas>) {
    if (id == I) return body.template operator()<std::tuple_element_t<I, Formulas>>();
    withFormula<Body, I + 1>(id, std::forward<Body>(body));
  }
}

