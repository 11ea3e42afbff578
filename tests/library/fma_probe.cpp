// Compiled with contraction on, so that the check for fused multiply-adds has
// something to find next to a plain product.
double fusedProbe(double a, double b, double c) { return a * b + c; }
double productProbe(double a, double b) { return a * b; }
