/*
 * Checks that the quickhull wrapper returns a closed, inward-normal hull: three indices per
 * triangle over the given points. hullOf builds a new hull for each call and returns its flat
 * index buffer, and the helpers turn that buffer into the set of points used and a winding check
 * against a point inside. Cases cover a tetrahedron, points spread over a sphere, interior,
 * repeated and on-face points, and degenerate input that still yields four triangles.
 */
#include "decoder/QuickHull.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

using V = quickhull::Vector3<double>;

namespace
{
std::vector<std::size_t> hullOf (const std::vector<V>& points)
{
    quickhull::QuickHull<double> hull;
    return hull.getConvexHull (points).getIndexBuffer();
}

std::set<std::size_t> usedIndices (const std::vector<std::size_t>& indices)
{
    return { indices.begin(), indices.end() };
}

// Every triangle runs clockwise seen from outside: its normal points towards the centre.
void expectClockwiseFromOutside (const std::vector<V>& points, const std::vector<std::size_t>& indices, const V& centre)
{
    // The bound t + 2 < size skips a trailing partial triangle. A positive dot product between (b
    // - a) x (c - a) and the direction to the centre means the normal points inward.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const auto& a = points[indices[t]];
        const auto& b = points[indices[t + 1]];
        const auto& c = points[indices[t + 2]];
        const auto normal = (b - a).cross (c - a);
        EXPECT_GT (normal.dot (centre - a), 0.0) << "triangle " << t / 3;
    }
}

std::vector<V> sphere (int count)
{
    std::vector<V> points;
    // The golden angle, pi(3 - sqrt 5), about 2.40 radians. Heights are evenly spaced, so count 5
    // gives z = 0.8, 0.4, 0, -0.4 and -0.8, and no two points coincide.
    const double golden = 3.141592653589793 * (3.0 - std::sqrt (5.0));
    for (int i = 0; i < count; ++i)
    {
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        const double r = std::sqrt (1.0 - z * z);
        points.push_back ({ r * std::cos (golden * i), r * std::sin (golden * i), z });
    }
    return points;
}

// Alternate corners of a cube: a regular tetrahedron centred on the origin.
const std::vector<V> tetrahedron { { 1, 1, 1 }, { -1, -1, 1 }, { -1, 1, -1 }, { 1, -1, -1 } };
} // namespace

TEST (QuickHull, FourPointsInGeneralPosition)
{
    const auto indices = hullOf (tetrahedron);
    ASSERT_EQ (indices.size(), 12u);
    EXPECT_EQ (usedIndices (indices), (std::set<std::size_t> { 0, 1, 2, 3 }));
    expectClockwiseFromOutside (tetrahedron, indices, { 0, 0, 0 });
}

TEST (QuickHull, PointsOnASphereAreAllHullVertices)
{
    for (int count : { 5, 12, 60, 400 })
    {
        const auto points = sphere (count);
        const auto indices = hullOf (points);
        // A closed triangulated surface with V vertices has 2V - 4 triangles, so 12 points give 20
        // triangles and 60 indices.
        EXPECT_EQ (indices.size(), 3u * (2u * (std::size_t) count - 4u)) << count;
        EXPECT_EQ (usedIndices (indices).size(), (std::size_t) count);
        expectClockwiseFromOutside (points, indices, { 0, 0, 0 });

        // A closed surface: every edge appears once in each direction.
        std::multiset<std::pair<std::size_t, std::size_t>> edges;
        for (std::size_t t = 0; t < indices.size(); t += 3)
            for (std::size_t k = 0; k < 3; ++k)
                edges.insert ({ indices[t + k], indices[t + (k + 1) % 3] });
        // Each directed edge must have its reverse exactly once: every edge joins two triangles
        // wound the same way.
        for (const auto& e : edges)
            EXPECT_EQ (edges.count ({ e.second, e.first }), 1u);
    }
}

TEST (QuickHull, InnerRepeatedAndOnFacePointsAreLeftOut)
{
    auto points = tetrahedron;
    // The point lies well inside the tetrahedron, so it must not appear in the hull.
    points.push_back ({ 0.1, 0.0, -0.1 });      // 4: inside
    points.push_back (tetrahedron[2]);          // 5: a copy of a vertex
    const auto indices = hullOf (points);
    EXPECT_EQ (indices.size(), 12u);
    EXPECT_EQ (usedIndices (indices), (std::set<std::size_t> { 0, 1, 2, 3 }));

    // A cube with a point in the middle of its top face.
    std::vector<V> cube;
    for (int i = 0; i < 8; ++i)
        cube.push_back ({ i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0 });
    cube.push_back ({ 0, 0, 1 });
    const auto cubeIndices = hullOf (cube);
    // Six square faces of two triangles each give 12 triangles and 36 indices; point 8, in the
    // middle of the top face, must be left out.
    EXPECT_EQ (cubeIndices.size(), 36u);
    EXPECT_EQ (usedIndices (cubeIndices).count (8), 0u);
    expectClockwiseFromOutside (cube, cubeIndices, { 0, 0, 0 });
}

TEST (QuickHull, DegenerateInputsGiveTetrahedra)
{
    EXPECT_TRUE (hullOf ({}).empty());

    // Three points: (1, 0, 2, 2), as the third lies on the plane of the first three.
    const auto three = hullOf ({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
    ASSERT_EQ (three.size(), 12u);
    EXPECT_EQ (usedIndices (three), (std::set<std::size_t> { 0, 1, 2 }));
    int repeated = 0;
    // Counts triangles that repeat an index. Exactly two of the four must, because only three
    // distinct points exist.
    for (std::size_t t = 0; t < 12; t += 3)
        repeated += (three[t] == three[t + 1] || three[t + 1] == three[t + 2] || three[t] == three[t + 2]) ? 1 : 0;
    EXPECT_EQ (repeated, 2);

    // Five identical points: the tetrahedron (0, 1, 2, 3).
    const auto same = hullOf (std::vector<V> (5, V { 0.5, 0.5, 0.5 }));
    EXPECT_EQ (same.size(), 12u);
    EXPECT_EQ (usedIndices (same), (std::set<std::size_t> { 0, 1, 2, 3 }));

    // Five collinear points: the two farthest extremes and the two lowest other indices.
    const auto line = hullOf ({ { 2, 2, 2 }, { 0, 0, 0 }, { 4, 4, 4 }, { 1, 1, 1 }, { 3, 3, 3 } });
    // Only the index set is checked, not which two points are the extremes.
    EXPECT_EQ (line.size(), 12u);
    EXPECT_EQ (usedIndices (line), (std::set<std::size_t> { 0, 1, 2, 3 }));

    // Five coplanar points: every triangle lies in their plane.
    const std::vector<V> flat { { 0, 0, 0 }, { 2, 0, 0 }, { 2, 2, 0 }, { 0, 2, 0 }, { 1, 3, 0 } };
    const auto plane = hullOf (flat);
    ASSERT_FALSE (plane.empty());
    for (auto i : plane)
    {
        ASSERT_LT (i, flat.size());
        EXPECT_EQ (flat[i].z, 0.0);
    }
    // Point 0 is a corner of the outline, so any hull of these points must use it.
    EXPECT_TRUE (usedIndices (plane).count (0));
}
