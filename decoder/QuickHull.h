/*
 * Computes the convex hull of a point set step by step. MeshBuilder holds the triangles as a
 * half-edge mesh in index-addressed vectors with free lists. QuickHull starts from a tetrahedron,
 * then repeatedly takes the farthest outside point of a queued face, removes every face that sees
 * it and closes the hole with a cone of new faces. ConvexHull walks the finished mesh into an
 * index buffer. Each live face keeps the unprocessed points outside its plane, and a point no face
 * accepts is dropped. The returned hull views the caller's point vector, so that vector must
 * outlive it.
 */
#pragma once

// Three-dimensional convex hull by the QuickHull method on a half-edge mesh.
// The binaural engine triangulates the measured directions of a SOFA file with
// it. Coplanar faces are never merged: the hull is always a set of triangles,
// handed back as index triples into the caller's points, each clockwise when
// seen from outside the hull.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quickhull
{
template <typename T>
struct Vector3
{
    T x {}, y {}, z {};

    Vector3() = default;
    Vector3 (T xIn, T yIn, T zIn) : x (xIn), y (yIn), z (zIn) {}

    Vector3 operator+ (const Vector3& o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vector3 operator- (const Vector3& o) const { return { x - o.x, y - o.y, z - o.z }; }
    Vector3 operator* (T s) const { return { x * s, y * s, z * s }; }
    bool operator== (const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!= (const Vector3& o) const { return ! (*this == o); }

    T dot (const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vector3 cross (const Vector3& o) const { return { y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x }; }
    T lengthSquared() const { return dot (*this); }
};

// A plane n . p + offset = 0; the normal is not normalised.
template <typename T>
struct Plane
{
    Vector3<T> normal;
    T offset {};
    // Cached squared length of the normal, so tests against a tolerance in true distance can
    // compare squared values without a square root.
    T normalLengthSquared {};

    Plane() = default;
    Plane (const Vector3<T>& n, const Vector3<T>& pointOnPlane)
        : normal (n), offset (-n.dot (pointOnPlane)), normalLengthSquared (n.lengthSquared()) {}

    // Gives the true distance times the normal's length: positive on the side the normal points
    // to, which for hull faces is outside.
    T signedDistance (const Vector3<T>& p) const { return normal.dot (p) + offset; }
};

// A view of the caller's points; it does not own them.
template <typename T>
class VertexDataSource
{
public:
    VertexDataSource() = default;
    // Pointer and count are stored as given; the points must stay in place while the view is used.
    VertexDataSource (const Vector3<T>* first, std::size_t count) : points (first), numPoints (count) {}
    // Takes the vector's data pointer, so a later reallocation of that vector leaves the view
    // dangling.
    explicit VertexDataSource (const std::vector<Vector3<T>>& v) : points (v.data()), numPoints (v.size()) {}

    std::size_t size() const { return numPoints; }
    const Vector3<T>& operator[] (std::size_t i) const { return points[i]; }

private:
    const Vector3<T>* points = nullptr;
    std::size_t numPoints = 0;
};

// The normal of (a, b, c): (a - c) x (b - c). Seen from the side it points to,
// a, b, c run counter-clockwise.
template <typename T>
Vector3<T> triangleNormal (const Vector3<T>& a, const Vector3<T>& b, const Vector3<T>& c)
{
    // Cyclic order does not change the result: (a, b, c), (b, c, a) and (c, a, b) give the same
    // normal. The mesh relies on this when it reads a face's vertices starting at its stored
    // half-edge.
    return (a - c).cross (b - c);
}

// Marks a freed half-edge (in endVertex) or face (in firstHalfEdge), and elsewhere stands for no
// index, such as the missing incoming half-edge of the first face searched.
inline constexpr std::size_t freeMark = std::numeric_limits<std::size_t>::max();

template <typename T>
class MeshBuilder
{
public:
    // A directed edge of one face. Its start vertex is not stored but read as its opposite's end
    // vertex, and next runs round the face so a triangle's three half-edges form a cycle.
    struct HalfEdge
    {
        std::size_t endVertex = 0;
        std::size_t opposite = 0;
        std::size_t face = 0;
        std::size_t next = 0;

        bool isFree() const { return endVertex == freeMark; }
    };

    // The plane normal points outward. farthestPoint and farthestDistance track the point of
    // outsidePoints with the greatest unnormalised signed distance. visitStamp, visible and
    // horizonMarks are scratch state of one expansion step, and queued records that the index sits
    // in the expansion queue.
    struct Face
    {
        std::size_t firstHalfEdge = 0;
        Plane<T> plane;
        T farthestDistance {};
        std::size_t farthestPoint = 0;
        std::size_t visitStamp = 0;
        bool visible = false;
        bool queued = false;
        std::uint8_t horizonMarks = 0; // one bit per half-edge, in face order
        // Null until the first outside point arrives; moved out when the face is freed.
        std::unique_ptr<std::vector<std::size_t>> outsidePoints;

        bool isFree() const { return firstHalfEdge == freeMark; }
    };

    MeshBuilder() = default;

    // The tetrahedron of the point indices a, b, c, d.
    MeshBuilder (std::size_t a, std::size_t b, std::size_t c, std::size_t d)
    {
        // { end vertex, opposite, face, next } for half-edges 0 to 11.
        const std::size_t table[12][4] = { { b, 6, 0, 1 }, { c, 9, 0, 2 },  { a, 3, 0, 0 },
                                           { c, 2, 1, 4 }, { d, 11, 1, 5 }, { a, 7, 1, 3 },
                                           { a, 0, 2, 7 }, { d, 5, 2, 8 },  { b, 10, 2, 6 },
                                           { b, 1, 3, 10 }, { d, 8, 3, 11 }, { c, 4, 3, 9 } };
        // Face 0 is a→b→c, face 1 a→c→d, face 2 b→a→d, face 3 c→b→d, and each half-edge's opposite
        // runs the same edge backwards, e.g. 0 (a→b) and 6 (b→a). With d behind the plane that
        // triangleNormal gives for a, b, c, every face's normal points outward.
        halfEdges.resize (12);
        for (std::size_t i = 0; i < 12; ++i)
            halfEdges[i] = { table[i][0], table[i][1], table[i][2], table[i][3] };

        faces.resize (4);
        for (std::size_t f = 0; f < 4; ++f)
            faces[f].firstHalfEdge = 3 * f;
    }

    MeshBuilder (MeshBuilder&&) noexcept = default;
    MeshBuilder& operator= (MeshBuilder&&) noexcept = default;
    MeshBuilder (const MeshBuilder&) = delete;
    MeshBuilder& operator= (const MeshBuilder&) = delete;

    // Follows next twice from the stored first half-edge, so the order depends on which half-edge
    // the face stores; horizonBit uses the same order.
    std::array<std::size_t, 3> halfEdgesOfFace (const Face& f) const
    {
        const auto first = f.firstHalfEdge;
        const auto second = halfEdges[first].next;
        return { first, second, halfEdges[second].next };
    }

    // End vertices in half-edge order: for the tetrahedron's face 0 (half-edges 0, 1, 2) this
    // gives b, c, a, counter-clockwise seen from outside.
    std::array<std::size_t, 3> verticesOfFace (const Face& f) const
    {
        const auto e = halfEdgesOfFace (f);
        return { halfEdges[e[0]].endVertex, halfEdges[e[1]].endVertex, halfEdges[e[2]].endVertex };
    }

    std::size_t startVertex (std::size_t halfEdge) const { return halfEdges[halfEdges[halfEdge].opposite].endVertex; }

    // Reuses the most recently freed slot if there is one. Only the farthest-point fields are
    // reset, so the caller sets firstHalfEdge and plane. A reused face may still carry queued from
    // a stale queue entry.
    std::size_t takeFace()
    {
        if (! freeFaces.empty())
        {
            const auto index = freeFaces.back();
            freeFaces.pop_back();
            faces[index].farthestDistance = T {};
            faces[index].farthestPoint = 0;
            return index;
        }
        faces.emplace_back();
        return faces.size() - 1;
    }

    // A reused half-edge keeps its old fields, with endVertex set to freeMark; the caller
    // overwrites what it needs.
    std::size_t takeHalfEdge()
    {
        if (! freeHalfEdges.empty())
        {
            const auto index = freeHalfEdges.back();
            freeHalfEdges.pop_back();
            return index;
        }
        halfEdges.emplace_back();
        return halfEdges.size() - 1;
    }

    // Frees a face and hands back its outside points, if it had any.
    std::unique_ptr<std::vector<std::size_t>> freeFace (std::size_t index)
    {
        auto& f = faces[index];
        f.firstHalfEdge = freeMark;
        freeFaces.push_back (index);
        // Leaves the face's list pointer null, so a reused face starts with no outside points.
        return std::move (f.outsidePoints);
    }

    void freeHalfEdge (std::size_t index)
    {
        halfEdges[index].endVertex = freeMark;
        freeHalfEdges.push_back (index);
    }

    // Slots are addressed by index and never removed, only marked free and listed for reuse, so
    // indices held elsewhere stay meaningful.
    std::vector<Face> faces;
    std::vector<HalfEdge> halfEdges;
    std::vector<std::size_t> freeFaces;
    std::vector<std::size_t> freeHalfEdges;
};

// The result: triangles as index triples into the caller's points.
template <typename T>
class ConvexHull
{
public:
    ConvexHull() = default;

    // Walks depth-first from the first live face across shared edges, so each face connected to it
    // is emitted once. A face may be pushed several times but is skipped after its first visit.
    ConvexHull (const MeshBuilder<T>& mesh, const VertexDataSource<T>& points)
        : vertices (points)
    {
        std::size_t firstFace = freeMark;
        std::size_t usedFaces = 0;
        for (std::size_t i = 0; i < mesh.faces.size(); ++i)
        {
            if (! mesh.faces[i].isFree())
            {
                ++usedFaces;
                if (firstFace == freeMark)
                    firstFace = i;
            }
        }
        // No live face, as after empty input: the index buffer stays empty.
        if (firstFace == freeMark)
            return;

        indices.reserve (3 * usedFaces);
        std::vector<bool> processed (mesh.faces.size(), false);
        std::vector<std::size_t> stack { firstFace };
        while (! stack.empty())
        {
            const auto index = stack.back();
            stack.pop_back();
            if (processed[index])
                continue;
            processed[index] = true;

            const auto& face = mesh.faces[index];
            for (auto e : mesh.halfEdgesOfFace (face))
            {
                const auto across = mesh.halfEdges[mesh.halfEdges[e].opposite].face;
                if (! processed[across] && ! mesh.faces[across].isFree())
                    stack.push_back (across);
            }

            const auto v = mesh.verticesOfFace (face);
            // Second and third vertices are swapped to turn each face's counter-clockwise order
            // into clockwise seen from outside; b, c, a becomes b, a, c.
            indices.push_back (v[0]);
            indices.push_back (v[2]);
            indices.push_back (v[1]);
        }
    }

    const std::vector<std::size_t>& getIndexBuffer() const { return indices; }
    const VertexDataSource<T>& getVertexBuffer() const { return vertices; }

private:
    VertexDataSource<T> vertices;
    std::vector<std::size_t> indices;
};

template <typename T>
class QuickHull
{
public:
    using Mesh = MeshBuilder<T>;
    using Face = typename Mesh::Face;

    // Builds the hull of the points; epsilon is the tolerance relative to the
    // points' extent (0: every test compares exactly with 0). shouldStop is
    // asked before each point joins the hull: true leaves a hull of the points
    // taken so far, which the caller then discards.
    ConvexHull<T> getConvexHull (const std::vector<Vector3<T>>& points, T epsilon = T {},
                                 std::function<bool()> shouldStop = {})
    {
        const VertexDataSource<T> view (points);
        buildMesh (view, epsilon, std::move (shouldStop));
        return ConvexHull<T> (mesh, view);
    }

    void buildMesh (const VertexDataSource<T>& points, T epsilon, std::function<bool()> shouldStop = {})
    {
        // Every member is reset here, so one object can build several hulls in turn; the previous
        // mesh is discarded.
        stopCheck = std::move (shouldStop);
        originalPoints = points;
        activePoints = points;
        planar = false;
        planarCopy.clear();
        mesh = Mesh();

        if (points.size() == 0)
            return;

        findExtremes();
        // Scale is the largest absolute coordinate among the six extreme points. E.g. x spanning
        // -3 to 2 with smaller y and z gives scale 3, and epsilon 1e-6 then gives tolerance 3e-6.
        scale = T {};
        scale = std::max (scale, std::abs (activePoints[extremes[0]].x));
        scale = std::max (scale, std::abs (activePoints[extremes[1]].x));
        scale = std::max (scale, std::abs (activePoints[extremes[2]].y));
        scale = std::max (scale, std::abs (activePoints[extremes[3]].y));
        scale = std::max (scale, std::abs (activePoints[extremes[4]].z));
        scale = std::max (scale, std::abs (activePoints[extremes[5]].z));
        tolerance = epsilon * scale;
        toleranceSquared = tolerance * tolerance;

        // Expansion runs only when some point lies outside the starting tetrahedron; otherwise the
        // tetrahedron itself is the result.
        if (buildStartingTetrahedron())
            expand();

        if (planar)
        {
            const auto extra = planarCopy.size() - 1;
            for (auto& e : mesh.halfEdges)
                if (e.endVertex == extra)
                    e.endVertex = 0;
            activePoints = originalPoints;
            planarCopy.clear();
        }
    }

    // Offers a point to a face: true when the point lies strictly outside it,
    // and the face then keeps it in its outside list.
    bool addPointToFace (Face& face, std::size_t pointIndex)
    {
        // d is the true distance times the normal's length, so d² > tolerance²·|n|² asks whether
        // the true distance exceeds tolerance. E.g. with |n| = 2 and tolerance 0.1, d = 0.3 (true
        // 0.15) is accepted and d = 0.15 (true 0.075) rejected. With tolerance 0 any positive d
        // passes.
        const auto d = face.plane.signedDistance (activePoints[pointIndex]);
        if (! (d > T {} && d * d > toleranceSquared * face.plane.normalLengthSquared))
            return false;

        if (face.outsidePoints == nullptr)
            face.outsidePoints = takeList();
        face.outsidePoints->push_back (pointIndex);
        // farthestDistance starts at zero for a fresh face, so the first accepted point always
        // becomes the farthest.
        if (d > face.farthestDistance)
        {
            face.farthestDistance = d;
            face.farthestPoint = pointIndex;
        }
        return true;
    }

    const Mesh& getMesh() const { return mesh; }

private:
    using IndexList = std::vector<std::size_t>;

    // Fills the indices of greatest x, least x, greatest y, least y, greatest z and least z, in
    // that order. All start at point 0, and strict comparisons keep the lower index on ties.
    void findExtremes()
    {
        extremes.fill (0);
        for (std::size_t i = 1; i < activePoints.size(); ++i)
        {
            const auto& p = activePoints[i];
            if (p.x > activePoints[extremes[0]].x) extremes[0] = i;
            else if (p.x < activePoints[extremes[1]].x) extremes[1] = i;
            if (p.y > activePoints[extremes[2]].y) extremes[2] = i;
            else if (p.y < activePoints[extremes[3]].y) extremes[3] = i;
            if (p.z > activePoints[extremes[4]].z) extremes[4] = i;
            else if (p.z < activePoints[extremes[5]].z) extremes[5] = i;
        }
    }

    // Returns true when points were assigned and the expansion has work to do.
    bool buildStartingTetrahedron()
    {
        const auto n = activePoints.size();
        // With at most four points the first indices, repeating the last when there are fewer,
        // form the mesh directly. When v[3] is not strictly behind the plane of v[0], v[1], v[2],
        // swapping the first two reverses that plane's normal so a point in front ends up behind.
        if (n <= 4)
        {
            std::array<std::size_t, 4> v { 0, std::min<std::size_t> (1, n - 1), std::min<std::size_t> (2, n - 1), std::min<std::size_t> (3, n - 1) };
            const auto normal = triangleNormal (activePoints[v[0]], activePoints[v[1]], activePoints[v[2]]);
            const Plane<T> plane (normal, activePoints[v[0]]);
            if (plane.signedDistance (activePoints[v[3]]) >= T {})
                std::swap (v[0], v[1]);
            mesh = Mesh (v[0], v[1], v[2], v[3]);
            return false;
        }

        // The two extremes that lie farthest apart.
        T best = toleranceSquared;
        // Only pairs more than tolerance apart qualify, compared as squares; first stays freeMark
        // if none does.
        std::size_t first = freeMark, second = freeMark;
        for (std::size_t i = 0; i < 6; ++i)
        {
            for (std::size_t j = i + 1; j < 6; ++j)
            {
                const auto d = (activePoints[extremes[i]] - activePoints[extremes[j]]).lengthSquared();
                if (d > best)
                {
                    best = d;
                    first = extremes[i];
                    second = extremes[j];
                }
            }
        }
        if (first == freeMark)
        {
            mesh = Mesh (0, 1, 2, 3); // every point coincides
            return false;
        }

        // The point farthest from the line through the first two.
        const auto direction = activePoints[second] - activePoints[first];
        const auto directionLengthSquared = direction.lengthSquared();
        best = toleranceSquared;
        std::size_t third = freeMark;
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto q = activePoints[i] - activePoints[first];
            const auto along = q.dot (direction);
            // Squared distance to the line by Pythagoras: |q|² minus the squared projection on
            // direction. E.g. direction (2,0,0) and q (1,1,0) give 2 − 2·2/4 = 1, the square of
            // distance 1.
            const auto d = q.lengthSquared() - along * along / directionLengthSquared;
            if (d > best)
            {
                best = d;
                third = i;
            }
        }
        if (third == freeMark)
        {
            // Collinear: the flat tetrahedron of the first other points.
            third = firstIndexDifferingFrom ({ first, second }, first);
            const auto fourth = firstIndexDifferingFrom ({ first, second, third }, first);
            mesh = Mesh (first, second, third, fourth);
            return false;
        }

        // The point farthest from the plane of the first three.
        const auto normal = triangleNormal (activePoints[first], activePoints[second], activePoints[third]);
        // normal·p − reference is the signed distance of p from that plane times |normal|; its
        // absolute value is compared with tolerance as it stands.
        const auto reference = normal.dot (activePoints[first]);
        best = tolerance;
        std::size_t fourth = 0;
        bool foundFourth = false;
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto d = std::abs (normal.dot (activePoints[i]) - reference);
            if (d > best)
            {
                best = d;
                fourth = i;
                foundFourth = true;
            }
        }
        if (! foundFourth)
        {
            // Coplanar: a point off the plane stands in until the mesh is built.
            planar = true;
            // planarCopy holds the caller's points plus one extra at index n: point 0 moved along
            // the plane's normal. The argument order is a rotation of first, second, third, so the
            // normal is the same, and the tetrahedron gets a corner off the plane.
            planarCopy.assign (&originalPoints[0], &originalPoints[0] + n);
            const auto offPlane = triangleNormal (activePoints[second], activePoints[third], activePoints[first]);
            planarCopy.push_back (originalPoints[0] + offPlane);
            // activePoints now views planarCopy, so planarCopy must not change until buildMesh
            // restores the view.
            activePoints = VertexDataSource<T> (planarCopy);
            fourth = n;
        }

        // Puts the fourth corner behind face 0's plane (first, second, third), the layout the
        // tetrahedron constructor needs for all four normals to point outward.
        if (normal.dot (activePoints[fourth]) - reference >= T {})
            std::swap (first, second);

        mesh = Mesh (first, second, third, fourth);
        for (auto& face : mesh.faces)
        {
            const auto v = mesh.verticesOfFace (face);
            face.plane = Plane<T> (triangleNormal (activePoints[v[0]], activePoints[v[1]], activePoints[v[2]]), activePoints[v[0]]);
        }

        // The tetrahedron's own corners lie on their faces; rounding must not
        // make them look outside one.
        bool assigned = false;
        // Each remaining point goes to the first of the four faces that accepts it. A point none
        // accepts lies inside the tetrahedron, within tolerance, and is never considered again.
        for (std::size_t i = 0; i < n; ++i)
        {
            if (i == first || i == second || i == third || i == fourth)
                continue;
            for (auto& face : mesh.faces)
                if (addPointToFace (face, i))
                {
                    assigned = true;
                    break;
                }
        }
        return assigned;
    }

    // Compares positions exactly, so a point equal in every coordinate to one of others is skipped
    // even at another index.
    std::size_t firstIndexDifferingFrom (std::initializer_list<std::size_t> others, std::size_t fallback) const
    {
        for (std::size_t i = 0; i < activePoints.size(); ++i)
        {
            bool differs = true;
            for (auto o : others)
                differs = differs && activePoints[i] != activePoints[o];
            if (differs)
                return i;
        }
        return fallback;
    }

    // Outside-point lists are pooled across faces to reuse their allocations.
    std::unique_ptr<IndexList> takeList()
    {
        if (listPool.empty())
            return std::make_unique<IndexList>();
        auto list = std::move (listPool.back());
        listPool.pop_back();
        list->clear();
        return list;
    }

    void returnList (std::unique_ptr<IndexList> list)
    {
        if (list == nullptr)
            return;
        // E.g. a list returned with 3 entries is kept only up to capacity 512, that is (3+1)·128;
        // one with capacity 600 is freed.
        if ((list->size() + 1) * 128 < list->capacity())
            return; // an oversized list is freed rather than kept
        list->clear();
        listPool.push_back (std::move (list));
    }

    // Bit 1, 2 or 4 for the half-edge's position in halfEdgesOfFace order, so bit 1 << k in the
    // recycling loop marks edges[k].
    static std::uint8_t horizonBit (const Mesh& m, std::size_t halfEdge)
    {
        const auto& face = m.faces[m.halfEdges[halfEdge].face];
        if (halfEdge == face.firstHalfEdge)
            return 1;
        if (halfEdge == m.halfEdges[face.firstHalfEdge].next)
            return 2;
        return 4;
    }

    void expand()
    {
        // Faces wait in FIFO order. While queued is set a face index is not pushed again, and
        // stale entries for freed or emptied faces are skipped when popped.
        std::deque<std::size_t> queue;
        for (std::size_t f = 0; f < 4; ++f)
        {
            auto& face = mesh.faces[f];
            if (face.outsidePoints != nullptr && ! face.outsidePoints->empty())
            {
                queue.push_back (f);
                face.queued = true;
            }
        }

        std::size_t stamp = 0;
        std::vector<std::size_t> visibleFaces, horizon, collected, newFaces;
        std::vector<std::unique_ptr<IndexList>> setAside;
        std::vector<std::pair<std::size_t, std::size_t>> stack; // face, half-edge it was reached through

        while (! queue.empty() && ! (stopCheck != nullptr && stopCheck()))
        {
            // A fresh stamp per step makes every face count as unvisited without clearing flags;
            // the stamp skips freeMark and wraps to 0.
            stamp = (stamp + 1 == freeMark) ? 0 : stamp + 1;

            const auto faceIndex = queue.front();
            queue.pop_front();
            mesh.faces[faceIndex].queued = false;
            {
                const auto& f = mesh.faces[faceIndex];
                if (f.isFree() || f.outsidePoints == nullptr || f.outsidePoints->empty())
                    continue;
            }

            // The apex passed addPointToFace for this face, so it lies strictly in front of it and
            // the search below always starts on a visible face.
            const auto apex = mesh.faces[faceIndex].farthestPoint;
            const auto& apexPoint = activePoints[apex];

            // The region of faces that see the apex, and its horizon.
            visibleFaces.clear();
            horizon.clear();
            stack.clear();
            // Each entry carries the visible face's half-edge it was reached through; the start
            // face has none.
            stack.emplace_back (faceIndex, freeMark);
            while (! stack.empty())
            {
                const auto [g, through] = stack.back();
                stack.pop_back();
                auto& face = mesh.faces[g];

                // A face already found not visible this step falls through below: each further
                // edge by which the visible region touches it is another horizon edge.
                if (face.visitStamp == stamp)
                {
                    if (face.visible)
                        continue;
                }
                else
                {
                    face.visitStamp = stamp;
                    // Visibility is a strict test without tolerance, unlike the outside test in
                    // addPointToFace.
                    if (face.plane.signedDistance (apexPoint) > T {})
                    {
                        face.visible = true;
                        face.horizonMarks = 0;
                        visibleFaces.push_back (g);
                        for (auto e : mesh.halfEdgesOfFace (face))
                            if (mesh.halfEdges[e].opposite != through)
                                stack.emplace_back (mesh.halfEdges[mesh.halfEdges[e].opposite].face, e);
                        continue;
                    }
                }

                // The face does not see the apex. through, on the visible side, becomes a horizon
                // edge, and its bit is set in that visible face so the edge is kept, not recycled.
                face.visible = false;
                horizon.push_back (through);
                mesh.faces[mesh.halfEdges[through].face].horizonMarks |= horizonBit (mesh, through);
            }

            // Order the horizon into a loop.
            const auto m = horizon.size();
            bool closed = true;
            // Chains the horizon edges end to start by swapping each successor into place, O(m²).
            // E.g. p→q, r→p, q→r becomes p→q, q→r, r→p.
            for (std::size_t i = 0; i + 1 < m && closed; ++i)
            {
                const auto end = mesh.halfEdges[horizon[i]].endVertex;
                closed = false;
                for (std::size_t j = i + 1; j < m; ++j)
                {
                    if (mesh.startVertex (horizon[j]) == end)
                    {
                        std::swap (horizon[i + 1], horizon[j]);
                        closed = true;
                        break;
                    }
                }
            }
            // A gap means the horizon is not one chain: the apex is dropped from the face's list
            // and this step ends before the mesh's structure is changed.
            if (! closed)
            {
                std::cerr << "Failed to solve horizon edge." << std::endl;
                auto& face = mesh.faces[faceIndex];
                auto& points = *face.outsidePoints;
                points.erase (std::remove (points.begin(), points.end(), apex), points.end());
                if (points.empty())
                    returnList (std::move (face.outsidePoints));
                continue;
            }

            // Recycle the visible region: keep 2m of its half-edges for the new faces.
            collected.clear();
            setAside.clear();
            for (auto g : visibleFaces)
            {
                const auto edges = mesh.halfEdgesOfFace (mesh.faces[g]);
                const auto marks = mesh.faces[g].horizonMarks;
                for (std::size_t k = 0; k < 3; ++k)
                {
                    if ((marks & (1u << k)) != 0)
                        continue;
                    if (collected.size() < 2 * m)
                        collected.push_back (edges[k]);
                    else
                        mesh.freeHalfEdge (edges[k]);
                }
                // The face's outside points are set aside and redistributed once the cone exists.
                if (auto list = mesh.freeFace (g))
                    setAside.push_back (std::move (list));
            }
            while (collected.size() < 2 * m)
                collected.push_back (mesh.takeHalfEdge());

            // One new face per horizon edge, closing the cone to the apex.
            newFaces.clear();
            // Face i is a→b→apex over horizon edge a→b, which keeps its opposite in the
            // non-visible face. ca (apex→a) pairs with the previous face's bc, and bc (b→apex)
            // with the next face's ca. This holds because the chained order makes face i+1's a
            // equal face i's b. Indices wrap, so face 0's ca pairs with collected[2m-1].
            for (std::size_t i = 0; i < m; ++i)
            {
                const auto ab = horizon[i];
                const auto a = mesh.startVertex (ab);
                const auto b = mesh.halfEdges[ab].endVertex;
                const auto newFace = mesh.takeFace();
                newFaces.push_back (newFace);

                const auto ca = collected[2 * i];
                const auto bc = collected[2 * i + 1];
                mesh.halfEdges[ab].next = bc;
                mesh.halfEdges[bc].next = ca;
                mesh.halfEdges[ca].next = ab;
                mesh.halfEdges[ab].face = newFace;
                mesh.halfEdges[bc].face = newFace;
                mesh.halfEdges[ca].face = newFace;
                mesh.halfEdges[ca].endVertex = a;
                mesh.halfEdges[bc].endVertex = apex;
                mesh.halfEdges[ca].opposite = collected[i > 0 ? 2 * i - 1 : 2 * m - 1];
                mesh.halfEdges[bc].opposite = collected[(2 * i + 2) % (2 * m)];

                auto& face = mesh.faces[newFace];
                face.firstHalfEdge = ab;
                // a, b, apex in cycle order gives an outward normal, since ab keeps the direction
                // it had in the outward-facing visible face.
                face.plane = Plane<T> (triangleNormal (activePoints[a], activePoints[b], apexPoint), apexPoint);
            }

            // The points outside the removed faces go to the new faces, or are inside now.
            for (auto& list : setAside)
            {
                for (auto point : *list)
                {
                    // The apex is now a hull vertex and is not offered again.
                    if (point == apex)
                        continue;
                    for (auto f : newFaces)
                        if (addPointToFace (mesh.faces[f], point))
                            break;
                }
                returnList (std::move (list));
            }

            // A reused face index may still be queued from a stale entry, which then serves it;
            // queued prevents a second entry.
            for (auto f : newFaces)
            {
                auto& face = mesh.faces[f];
                if (face.outsidePoints != nullptr && ! face.outsidePoints->empty() && ! face.queued)
                {
                    queue.push_back (f);
                    face.queued = true;
                }
            }
        }
        // Pooled lists are released; faces still holding outside points after a stop keep their
        // own lists.
        listPool.clear();
    }

    // activePoints equals originalPoints except while a coplanar build views planarCopy.
    VertexDataSource<T> originalPoints, activePoints;
    std::vector<Vector3<T>> planarCopy;
    std::array<std::size_t, 6> extremes {};
    T tolerance {}, toleranceSquared {}, scale {};
    bool planar = false;
    Mesh mesh;
    std::function<bool()> stopCheck;
    std::vector<std::unique_ptr<IndexList>> listPool;
};
} // namespace quickhull
