// Box trees: the small trees the trace loops walk over long lists of boxes.
#include "collision/cm_local.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <vector>

namespace {
constexpr int BOX_COST_BINS = 16;
constexpr int BOX_COST_DEPTH = 20;
constexpr int BOX_COST_SMALL = 24; // fewer entries are halved: the cost split's bins cost more than they gain
constexpr double BOX_COST_LIMIT = 1e9;

struct treeBuild_t {
    const boxTreeItem_t *items;
    std::vector<int32_t> order, scratch;
    // per item: the centre, finite, and the box for the split costs
    std::vector<std::array<double, 3>> centres;
    std::vector<std::array<double, 6>> costBoxes;
    std::vector<boxTreeNode_t> nodes;
};

float CM_FloatBelow(double v) {
    if (v < -FLT_MAX)
        return -INFINITY;
    float f = v > FLT_MAX ? FLT_MAX : (float)v;
    return (double)f > v ? std::nextafter(f, -INFINITY) : f;
}

float CM_FloatAbove(double v) {
    if (v > FLT_MAX)
        return INFINITY;
    float f = v < -FLT_MAX ? -FLT_MAX : (float)v;
    return (double)f < v ? std::nextafter(f, INFINITY) : f;
}

// The union of the boxes of order[lo..hi), grown by the rounding allowance of the reach tests (a unit and
// 8e-6 of its largest coordinate, so that a node's box holds its children's); an axis where a bound is not
// a number spans everything, as every test passes a box there.
void CM_TreeNodeBounds(const treeBuild_t &b, int lo, int hi, boxTreeNode_t *n) {
    for (int a = 0; a < 3; a++) {
        n->mins[a] = INFINITY;
        n->maxs[a] = -INFINITY;
    }
    n->contents = 0;
    n->axial = 1;
    for (int e = lo; e < hi; e++) {
        const boxTreeItem_t &it = b.items[b.order[(size_t)e]];
        for (int a = 0; a < 3; a++) {
            bool nan = it.mins[a] != it.mins[a] || it.maxs[a] != it.maxs[a];
            n->mins[a] = nan ? -INFINITY : std::min(n->mins[a], it.mins[a]);
            n->maxs[a] = nan ? INFINITY : std::max(n->maxs[a], it.maxs[a]);
        }
        n->contents |= it.contents;
        n->axial &= it.axial ? 1 : 0;
    }
    for (int a = 0; a < 3; a++) {
        double grow = 1 + 8e-6 * std::max(fabs((double)n->mins[a]), fabs((double)n->maxs[a]));
        n->mins[a] = CM_FloatBelow(n->mins[a] - grow);
        n->maxs[a] = CM_FloatAbove(n->maxs[a] + grow);
    }
}

// A box for the split costs: finite, an axis that is not a number spanning everything.
std::array<double, 6> CM_CostBox(const boxTreeItem_t &it) {
    std::array<double, 6> box;
    for (int a = 0; a < 3; a++) {
        bool nan = it.mins[a] != it.mins[a] || it.maxs[a] != it.maxs[a];
        box[(size_t)a] = nan ? -BOX_COST_LIMIT : std::clamp((double)it.mins[a], -BOX_COST_LIMIT, BOX_COST_LIMIT);
        box[(size_t)a + 3] = nan ? BOX_COST_LIMIT : std::clamp((double)it.maxs[a], -BOX_COST_LIMIT, BOX_COST_LIMIT);
    }
    return box;
}

std::array<double, 3> CM_Centre(const boxTreeItem_t &it) {
    std::array<double, 3> c;
    for (int a = 0; a < 3; a++) {
        double v = 0.5 * ((double)it.mins[a] + it.maxs[a]);
        c[(size_t)a] = std::isfinite(v) ? v : 0;
    }
    return c;
}

struct costBin_t {
    int count = 0;
    double lo[3] = {BOX_COST_LIMIT, BOX_COST_LIMIT, BOX_COST_LIMIT};
    double hi[3] = {-BOX_COST_LIMIT, -BOX_COST_LIMIT, -BOX_COST_LIMIT};
    void Add(const std::array<double, 6> &box) {
        count++;
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], box[(size_t)a]);
            hi[a] = std::max(hi[a], box[(size_t)a + 3]);
        }
    }
    void Add(const costBin_t &o) {
        count += o.count;
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], o.lo[a]);
            hi[a] = std::max(hi[a], o.hi[a]);
        }
    }
    double Area() const {
        if (!count)
            return 0;
        double d[3];
        for (int a = 0; a < 3; a++)
            d[a] = std::max(0.0, hi[a] - lo[a]);
        return d[0] * d[1] + d[1] * d[2] + d[2] * d[0];
    }
};

// Where to split order[lo..hi): the binned centre position on some axis that makes the least sum of each
// side's area times its count (a segment meets a box about in proportion to its area). False when no
// position splits the entries.
bool CM_CostSplit(treeBuild_t &b, int lo, int hi, int *outMid) {
    double best = INFINITY;
    int bestAxis = -1, bestCut = 0;
    double bestMin = 0, bestScale = 0;
    auto binOf = [&](int32_t item, int axis, double cmin, double scale) {
        return std::min(BOX_COST_BINS - 1, (int)((b.centres[(size_t)item][(size_t)axis] - cmin) * scale));
    };
    for (int axis = 0; axis < 3; axis++) {
        double cmin = INFINITY, cmax = -INFINITY;
        for (int e = lo; e < hi; e++) {
            double c = b.centres[(size_t)b.order[(size_t)e]][(size_t)axis];
            cmin = std::min(cmin, c);
            cmax = std::max(cmax, c);
        }
        if (!(cmax > cmin))
            continue;
        double scale = BOX_COST_BINS / (cmax - cmin);
        costBin_t bins[BOX_COST_BINS];
        for (int e = lo; e < hi; e++) {
            int32_t item = b.order[(size_t)e];
            bins[binOf(item, axis, cmin, scale)].Add(b.costBoxes[(size_t)item]);
        }
        costBin_t right[BOX_COST_BINS];
        right[BOX_COST_BINS - 1] = bins[BOX_COST_BINS - 1];
        for (int k = BOX_COST_BINS - 2; k >= 0; k--) {
            right[k] = right[k + 1];
            right[k].Add(bins[k]);
        }
        costBin_t left;
        for (int cut = 1; cut < BOX_COST_BINS; cut++) {
            left.Add(bins[cut - 1]);
            if (!left.count || !right[cut].count)
                continue;
            double cost = left.Area() * left.count + right[cut].Area() * right[cut].count;
            if (cost < best) {
                best = cost;
                bestAxis = axis;
                bestCut = cut;
                bestMin = cmin;
                bestScale = scale;
            }
        }
    }
    if (bestAxis < 0)
        return false;
    // in list order on each side
    int mid = lo, right = 0;
    for (int e = lo; e < hi; e++) {
        int32_t item = b.order[(size_t)e];
        if (binOf(item, bestAxis, bestMin, bestScale) < bestCut)
            b.order[(size_t)mid++] = item;
        else
            b.scratch[(size_t)right++] = item;
    }
    std::copy(b.scratch.begin(), b.scratch.begin() + right, b.order.begin() + mid);
    *outMid = mid;
    return mid > lo && mid < hi;
}

// At the median centre on the axis where the centres spread most: the halves differ by at most one entry.
int CM_MedianSplit(treeBuild_t &b, int lo, int hi) {
    int axis = 0;
    double spread[3];
    for (int a = 0; a < 3; a++) {
        double cmin = INFINITY, cmax = -INFINITY;
        for (int e = lo; e < hi; e++) {
            double c = b.centres[(size_t)b.order[(size_t)e]][(size_t)a];
            cmin = std::min(cmin, c);
            cmax = std::max(cmax, c);
        }
        spread[a] = cmax > cmin ? cmax - cmin : 0;
        if (spread[a] > spread[axis])
            axis = a;
    }
    int mid = lo + (hi - lo) / 2;
    auto before = [&](int32_t x, int32_t y) {
        double kx = b.centres[(size_t)x][(size_t)axis], ky = b.centres[(size_t)y][(size_t)axis];
        return kx < ky || (kx == ky && x < y);
    };
    std::nth_element(b.order.begin() + lo, b.order.begin() + mid, b.order.begin() + hi, before);
    return mid;
}

// The cost split near the root; below BOX_COST_DEPTH, for a few entries, or where it cannot split, the
// median split, which bounds the depth by the logarithm of the count.
void CM_TreeSplit(treeBuild_t &b, int nodeIndex, int lo, int hi, int depth) {
    boxTreeNode_t n{};
    CM_TreeNodeBounds(b, lo, hi, &n);
    int count = hi - lo;
    if (count <= BOX_TREE_BUCKET) {
        n.first = lo;
        n.count = (uint16_t)count;
        b.nodes[(size_t)nodeIndex] = n;
        return;
    }
    int mid;
    if (depth >= BOX_COST_DEPTH || count <= BOX_COST_SMALL || !CM_CostSplit(b, lo, hi, &mid))
        mid = CM_MedianSplit(b, lo, hi);
    int child = (int)b.nodes.size();
    b.nodes.resize(b.nodes.size() + 2);
    n.first = child;
    n.count = 0;
    b.nodes[(size_t)nodeIndex] = n;
    CM_TreeSplit(b, child, lo, mid, depth + 1);
    CM_TreeSplit(b, child + 1, mid, hi, depth + 1);
}
} // namespace

const boxTree_t *CM_BuildBoxTree(const boxTreeItem_t *items, int count, const int32_t *listIndexes, int listCount) {
    // A root of no entries would read as an inner node whose children are itself: the plain loops serve.
    if (count <= 0)
        return nullptr;
    treeBuild_t b;
    b.items = items;
    b.order.resize((size_t)count);
    for (int i = 0; i < count; i++)
        b.order[(size_t)i] = i;
    b.scratch.resize((size_t)count);
    b.centres.resize((size_t)count);
    b.costBoxes.resize((size_t)count);
    for (int i = 0; i < count; i++) {
        b.centres[(size_t)i] = CM_Centre(items[i]);
        b.costBoxes[(size_t)i] = CM_CostBox(items[i]);
    }
    b.nodes.reserve((size_t)(2 * (count / BOX_TREE_BUCKET) + 1));
    b.nodes.resize(1);
    CM_TreeSplit(b, 0, 0, count, 0);

    boxTree_t *t = (boxTree_t *)Hunk_Alloc(sizeof(boxTree_t), HUNK_PREF_HIGH);
    t->numEntries = listCount;
    t->numNodes = (int)b.nodes.size();
    t->nodes = (boxTreeNode_t *)Hunk_Alloc(t->numNodes * (int)sizeof(boxTreeNode_t), HUNK_PREF_HIGH);
    memcpy(t->nodes, b.nodes.data(), b.nodes.size() * sizeof(boxTreeNode_t));
    t->order = (int32_t *)Hunk_Alloc(count * (int)sizeof(int32_t), HUNK_PREF_HIGH);
    for (int e = 0; e < count; e++)
        t->order[e] = listIndexes ? listIndexes[b.order[(size_t)e]] : b.order[(size_t)e];
    return t;
}
