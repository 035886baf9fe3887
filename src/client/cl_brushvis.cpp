// Brush visualisation: convex polygons for the faces of trigger, player-clip, slick and ladder brushes,
// built from the collision map when the client game loads it and added to each scene it renders.
#include "client/cl_hud.h"
#include "client/cl_renderer.h"

#include "common/com_math.h"
#include "common/com_script.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Turns the planes of selected collision brushes into polygons that can be drawn. A build frees
// the old records, registers the cvars for colours and shader handles, then goes over trigger
// entities, player-clip brushes and brushes with slick or ladder sides. Each chosen brush goes
// through one corner search, which allocates a single record and pushes it onto the list of its
// kind. Drawing walks the lists of the enabled kinds and hands the renderer the faces that pass a
// culling test. Lists, colours and shaders sit in one static table indexed by kind, and vertices
// carry their colour, so registration has to come before the polygons.
constexpr int CONTENTS_PLAYERCLIP = 0x10000;
constexpr float PUSH_OUT = 0.0625f;   // faces sit 1/16 unit outside their brush
constexpr float CORNER_DET = 0.001f;  // three planes closer to parallel than this meet nowhere useful
// A corner worked out from three planes can land a hair outside those same planes through
// rounding; this slack, in units of plane distance, keeps it.
constexpr float INSIDE_SLACK = 0.001f;

// The four kinds' lists, colours and shaders.
struct brushVis_t {
    // Heads of singly linked lists, newest record first. The lists own their records.
    brushVisBrush_t *lists[BRUSHVIS_KINDS];
    uint8_t colours[BRUSHVIS_KINDS][4];
    int shaders[BRUSHVIS_KINDS];
};
static brushVis_t bvis;

struct brushVisCvars_t {
    const char *enable, *colour, *colourValue, *shader;
};
static const brushVisCvars_t bvisCvars[BRUSHVIS_KINDS] = {
    {"r_renderTriggerBrushes", "r_renderTriggerBrushes_rgba", "0 .5 0 1", "r_renderTriggerBrushesShader"},
    {"r_renderClipBrushes", "r_renderClipBrushes_rgba", ".5 0 0 1", "r_renderClipBrushesShader"},
    {"r_renderSlickSurfaces", "r_renderSlickSurfaces_rgba", "0 .25 .5 1", "r_renderSlickSurfacesShader"},
    {"r_renderLadderSurfaces", "r_renderLadderSurfaces_rgba", "1 .7 .3 1", "r_renderLadderSurfacesShader"},
};
// Indexed by the same kind numbers as bvisCvars, so the order of names has to match in both
// tables.
static cvarRef_t bvisEnable[BRUSHVIS_KINDS] = {{"r_renderTriggerBrushes"}, {"r_renderClipBrushes"},
                                               {"r_renderSlickSurfaces"}, {"r_renderLadderSurfaces"}};

// A kind out of range gives null, the same answer as an empty list.
const brushVisBrush_t *CL_BrushVisList(int kind) {
    return kind >= 0 && kind < BRUSHVIS_KINDS ? bvis.lists[kind] : nullptr;
}

static void CL_BrushVisFree(brushVisBrush_t **list) {
    // The head moves on before its record is freed, so it never points at freed memory. The list
    // ends null, and a second call does nothing.
    while (brushVisBrush_t *b = *list) {
        *list = b->next;
        Z_Free(b); // the record holds its faces and vertices in the same block
    }
}

void CL_FreeBrushVis() {
    for (brushVisBrush_t *&list : bvis.lists)
        CL_BrushVisFree(&list);
}

// -- one brush ------------------------------------------------------------------------------

void CL_BrushVisTexCoords(const float3_t p, const planeEq_t *plane, float st[2]) {
    // Drops the axis the plane faces most and uses the other two as texture axes: a floor with
    // normal (0, 0, 1) takes x and y. In a tie x wins over y and z, and y wins over z, so a plane
    // always gets the same projection.
    float ax = std::fabs(plane->normal[0]), ay = std::fabs(plane->normal[1]), az = std::fabs(plane->normal[2]);
    float s, t;
    if (ax >= ay && ax >= az) {
        s = p[1];
        t = p[2];
    } else if (ay > ax && ay >= az) {
        s = p[0];
        t = p[2];
    } else {
        s = p[0];
        t = p[1];
    }
    // The factor is 1/32, so moving 64 units along an axis changes the coordinate by -2.
    st[0] = s * -0.03125f;
    st[1] = t * -0.03125f;
}

// The vertex array must have room for BRUSHVIS_MAX_VERTICES entries. Vertices past that limit are
// dropped without a message and the count stays at the limit.
void CL_BrushVisAddVertex(brushVisFace_t *face, const float3_t point, const uint8_t *rgba, const float st[2]) {
    if (face->vertexCount >= BRUSHVIS_MAX_VERTICES)
        return;
    brushVisVertex_t &v = face->vertices[face->vertexCount++];
    Vec3_Copy(point, v.xyz);
    v.st[0] = st[0];
    v.st[1] = st[1];
    memcpy(v.rgba, rgba, 4);
}

// Orders a face's vertices as a fan around their centre. Degenerate faces (repeated corners, a corner on the
// centre, numbers that are not finite) get keys of 0 for those vertices, so the order stays well defined.
void CL_BrushVisSortFace(brushVisFace_t *face, const float3_t normal) {
    int n = face->vertexCount;
    // An empty face leaves with its bounds unset; CL_BrushVisDrawList skips such faces before it
    // reads them.
    if (n <= 0)
        return;
    Bounds_MakeEmpty(face->mins, face->maxs);
    float3_t centre = {0, 0, 0};
    for (int i = 0; i < n; i++) {
        Bounds_IncludePoint(face->vertices[i].xyz, face->mins, face->maxs);
        Vec3_Add(centre, face->vertices[i].xyz, centre);
    }
    Vec3_Scale(centre, 1.0f / (float)n, centre);
    float3_t r0;
    Vec3_Sub(face->vertices[0].xyz, centre, r0);
    // Vertex 0 gives the reference direction, and its distance from the centre scales all the
    // keys.
    float g = Vec3_Length(r0);
    struct keyed_t {
        float key;
        brushVisVertex_t v;
    };
    // Holds the whole face on the stack, which relies on CL_BrushVisAddVertex having capped the
    // count.
    keyed_t keyed[BRUSHVIS_MAX_VERTICES];
    for (int i = 0; i < n; i++) {
        float3_t d, c;
        Vec3_Sub(face->vertices[i].xyz, centre, d);
        float length = Vec3_Length(d);
        float k = 0;
        if (length > 0 && std::isfinite(length) && std::isfinite(g)) {
            // The dot product over the length is g times the cosine of the angle to vertex 0, so
            // the key grows from 0 at the same direction to 2g at the opposite one without any
            // call to an inverse cosine. Vertices on the other half turn are mirrored to 4g - k.
            // The corners of a square get 0, g, 2g and 3g. At the half turn both forms give 2g, so
            // a sign lost to rounding does no harm there.
            k = g - Vec3_Dot(d, r0) / length;
            Vec3_Cross(d, r0, c);
            if (Vec3_Dot(c, normal) < 0)
                k = 4 * g - k;
            // Large finite inputs can still overflow in the products, and a NaN key would break
            // the ordering that the sort relies on.
            if (!std::isfinite(k))
                k = 0;
        }
        keyed[i] = {k, face->vertices[i]};
    }
    std::stable_sort(keyed, keyed + n, [](const keyed_t &a, const keyed_t &b) { return a.key < b.key; });
    for (int i = 0; i < n; i++)
        face->vertices[i] = keyed[i].v;
}

// Slick and ladder brushes show only the sides that carry the flag; the other kinds show every
// side.
static bool CL_BrushVisSideTakes(int kind, int surfaceFlags) {
    if (kind == BRUSHVIS_SLICK)
        return surfaceFlags & HUD_SURF_SLICK;
    if (kind == BRUSHVIS_LADDER)
        return surfaceFlags & HUD_SURF_LADDER;
    return true;
}

// The corners of one brush, face by face, before they are copied into a record of their exact size; and the
// brush's sides as the collision model holds them.
static std::vector<brushVisVertex_t> bvisScratch;
// These buffers are kept and reused from brush to brush, so only one brush can be in the making at
// a time.
static std::vector<int> bvisScratchCounts;
static std::vector<const planeEq_t *> bvisPlanes;
static std::vector<int> bvisTakes;

// Meets every three planes of the brush in a point and keeps the points that lie inside all its
// sides. A box has 20 such triples; 8 of them meet in a corner, and each corner goes to three
// faces, which gives 24 vertices. The cost grows with about the fourth power of the side count.
void CL_BrushVisPolys(int brushNumber, const float3_t origin, int kind, const uint8_t *rgba) {
    int sides = CM_BrushSideCount(brushNumber);
    if (sides <= 0 || kind < 0 || kind >= BRUSHVIS_KINDS)
        return;
    // Each side owns a fixed stretch of the buffer, starting at side * BRUSHVIS_MAX_VERTICES. The
    // buffer only grows; old contents do no harm because the counts start again at 0.
    if (bvisScratch.size() < (size_t)sides * BRUSHVIS_MAX_VERTICES)
        bvisScratch.resize((size_t)sides * BRUSHVIS_MAX_VERTICES);
    bvisScratchCounts.assign((size_t)sides, 0);
    bvisPlanes.resize((size_t)sides);
    bvisTakes.resize((size_t)sides);
    for (int s = 0; s < sides; s++) {
        bvisPlanes[(size_t)s] = CM_BrushSidePlane(brushNumber, s);
        bvisTakes[(size_t)s] = CL_BrushVisSideTakes(kind, CM_BrushSideSurfaceFlags(brushNumber, s));
        // Nothing has been allocated yet, so a missing plane simply leaves the whole brush out.
        if (!bvisPlanes[(size_t)s])
            return;
    }
    const planeEq_t *const *planes = bvisPlanes.data();
    for (int a = 0; a < sides; a++)
        for (int b = a + 1; b < sides; b++)
            for (int c = b + 1; c < sides; c++) {
                const planeEq_t *pa = planes[a], *pb = planes[b], *pc = planes[c];
                float3_t bc, ca, ab;
                Vec3_Cross(pb->normal, pc->normal, bc);
                Vec3_Cross(pc->normal, pa->normal, ca);
                Vec3_Cross(pa->normal, pb->normal, ab);
                float det = Vec3_Dot(pa->normal, bc);
                // Written as a negated test so that a NaN determinant is skipped too.
                if (!(std::fabs(det) >= CORNER_DET))
                    continue;
                float3_t p;
                // Cramer's rule for three planes: with x = 16, y = 8 and z = 4 as planes the
                // determinant is 1 and the point is (16, 8, 4).
                for (int i = 0; i < 3; i++)
                    p[i] = (pa->dist * bc[i] + pb->dist * ca[i] + pc->dist * ab[i]) / det;
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                    continue;
                bool outside = false;
                // Tests against all sides, including those the kind does not show, since they
                // still bound the brush.
                for (int s = 0; s < sides && !outside; s++)
                    outside = Vec3_Dot(planes[s]->normal, p) - planes[s]->dist > INSIDE_SLACK;
                if (outside)
                    continue;
                // The planes are in the model's own space, so the origin may only be added once
                // the inside test is done.
                Vec3_Add(p, origin, p);
                // Where more than three planes meet, the corner is found once per triple: at the
                // tip of a four-sided pyramid each sloping face gets it three times. These repeats
                // count against the vertex limit, and the sort copes with them.
                for (int side : {a, b, c}) {
                    if (!bvisTakes[(size_t)side])
                        continue;
                    float3_t pushed;
                    // Each face moves the corner along its own normal, so the three copies of a
                    // corner end up at different points.
                    Vec3_MulAdd(p, PUSH_OUT, planes[side]->normal, pushed);
                    float st[2];
                    CL_BrushVisTexCoords(p, planes[side], st);
                    // A temporary view of the side's stretch of the buffer; the count goes in here
                    // and is stored back after the vertex is added.
                    brushVisFace_t face = {bvisScratchCounts[(size_t)side],
                                           bvisScratch.data() + (size_t)side * BRUSHVIS_MAX_VERTICES, {}, {}};
                    CL_BrushVisAddVertex(&face, pushed, rgba, st);
                    bvisScratchCounts[(size_t)side] = face.vertexCount;
                }
            }
    int total = 0;
    for (int count : bvisScratchCounts)
        total += count;
    // One block holds the record, then a face for each side, then all vertices, so a single free
    // releases everything.
    size_t bytes = sizeof(brushVisBrush_t) + (size_t)sides * sizeof(brushVisFace_t) +
                   (size_t)total * sizeof(brushVisVertex_t);
    auto *record = (brushVisBrush_t *)Z_Malloc((int)bytes);
    // Sides the kind does not show keep a face with no vertices, so a face's index is also its
    // side's index.
    record->faceCount = sides;
    record->faces = (brushVisFace_t *)(record + 1);
    brushVisVertex_t *next = (brushVisVertex_t *)(record->faces + sides);
    for (int side = 0; side < sides; side++) {
        brushVisFace_t &face = record->faces[side];
        face.vertexCount = bvisScratchCounts[(size_t)side];
        face.vertices = next;
        memcpy(next, bvisScratch.data() + (size_t)side * BRUSHVIS_MAX_VERTICES,
               (size_t)face.vertexCount * sizeof(brushVisVertex_t));
        next += face.vertexCount;
        CL_BrushVisSortFace(&face, planes[side]->normal);
    }
    record->next = bvis.lists[kind];
    bvis.lists[kind] = record;
}

// -- the map --------------------------------------------------------------------------------------

// Trigger entities of the entity text: each one's inline model, built with the entity's origin.
static void CL_BrushVisTriggers() {
    const char *cursor = CM_EntityText();
    int models = CM_InlineModelCount();
    for (;;) {
        const char *token = Com_ScanTokenAcrossLines(&cursor);
        if (!token[0])
            return;
        if (strcmp(token, "{"))
            Com_RaiseError(ERROR_DROP, "mape is borked\n");
        // Keys may come in any order, so the values are only collected here and used once the
        // entity is closed.
        float3_t origin = {0, 0, 0};
        long model = -1;
        bool trigger = false;
        for (;;) {
            token = Com_ScanTokenAcrossLines(&cursor);
            if (!token[0] || !strcmp(token, "}"))
                break;
            if (!V_strcmpi(token, "model")) {
                token = Com_ScanTokenAcrossLines(&cursor);
                // Only a value such as "*12" names an inline model; a file name leaves the number
                // at -1.
                if (token[0] == '*')
                    model = strtol(token + 1, nullptr, 10);
            } else if (!V_strcmpi(token, "classname")) {
                token = Com_ScanTokenAcrossLines(&cursor);
                trigger = V_containsi(token, "trigger") && !V_containsi(token, "trigger_location");
            } else if (!V_strcmpi(token, "origin")) {
                token = Com_ScanTokenAcrossLines(&cursor);
                float o[3] = {0, 0, 0};
                // The origin counts only if all three numbers are read and finite; otherwise the
                // model stays at zero.
                if (sscanf(token, "%f %f %f", &o[0], &o[1], &o[2]) == 3 && std::isfinite(o[0]) &&
                    std::isfinite(o[1]) && std::isfinite(o[2]))
                    Vec3_Copy(o, origin);
            }
        }
        // The entity text is the map's: a model number past the map's own is not one of its brushes.
        if (trigger && model > 0 && model < models) {
            const int32_t *brushes;
            int count = CM_InlineModelBrushes((int)model, &brushes);
            for (int i = 0; i < count; i++)
                CL_BrushVisPolys(brushes[i], origin, BRUSHVIS_TRIGGER, bvis.colours[BRUSHVIS_TRIGGER]);
        }
        // The inner loop also ends when the text runs out inside an entity; there is nothing
        // further to read then.
        if (!token[0])
            return;
    }
}

static void CL_BrushVisRegister() {
    constexpr uint32_t saved = CVAR_ARCHIVE | CVAR_SAVE_IF_CHANGED;
    for (int kind = 0; kind < BRUSHVIS_KINDS; kind++) {
        const brushVisCvars_t &c = bvisCvars[kind];
        // Colours are copied into the vertices when the polygons are built, so a change shows only
        // after the next build.
        cvarEntry_t *colour = Cvar_Get(c.colour, c.colourValue, saved | CVAR_ON_RESTART);
        Cvar_Get(c.enable, "0", saved);
        cvarEntry_t *shader = Cvar_Get(c.shader, "tcRenderShader", saved);
        float rgba[4];
        HUD_ParseFloats(colour ? colour->string : c.colourValue, rgba, 4);
        // The clamp comes before the cast so that values outside 0 to 1 do not wrap: 1 gives 255,
        // .5 gives 127 and 2 still gives 255.
        for (int i = 0; i < 4; i++)
            bvis.colours[kind][i] = (uint8_t)std::clamp(rgba[i] * 255, 0.0f, 255.0f);
        bvis.shaders[kind] = re.shaderHandle && shader ? re.shaderHandle(shader->string) : 0;
    }
}

void CL_BuildBrushVis() {
    CL_FreeBrushVis();
    CL_BrushVisRegister();
    CL_BrushVisTriggers();
    // These brushes come straight from the map's brush list and need no entity origin.
    static const float3_t none = {0, 0, 0};
    int brushes = CM_BrushCount();
    for (int i = 0; i < brushes; i++)
        if (CM_BrushContents(i) & CONTENTS_PLAYERCLIP)
            CL_BrushVisPolys(i, none, BRUSHVIS_CLIP, bvis.colours[BRUSHVIS_CLIP]);
    for (int kind : {BRUSHVIS_SLICK, BRUSHVIS_LADDER}) {
        int flag = kind == BRUSHVIS_SLICK ? HUD_SURF_SLICK : HUD_SURF_LADDER;
        for (int i = 0; i < brushes; i++) {
            bool any = false;
            // Looking for one flagged side first spares other brushes the corner search and a
            // record full of empty faces.
            for (int s = 0, n = CM_BrushSideCount(i); s < n && !any; s++)
                any = CM_BrushSideSurfaceFlags(i, s) & flag;
            if (any)
                CL_BrushVisPolys(i, none, kind, bvis.colours[kind]);
        }
    }
}

// -- drawing --------------------------------------------------------------------------------------

static void CL_BrushVisDrawList(const brushVisBrush_t *list, int shader) {
    const planeEq_t *planes = re.cullPlanes ? re.cullPlanes() : nullptr;
    if (!planes || !re.addPolygons)
        return;
    for (const brushVisBrush_t *b = list; b; b = b->next)
        for (int f = 0; f < b->faceCount; f++) {
            const brushVisFace_t &face = b->faces[f];
            if (face.vertexCount <= 0)
                continue;
            bool behind = false;
            // Only the first five cull planes are tested. A face wholly behind one of them is left
            // out; one that straddles a plane is submitted whole.
            for (int p = 0; p < 5 && !behind; p++)
                behind = Plane_ClassifyBox(face.mins, face.maxs, &planes[p]) == 2;
            if (!behind)
                re.addPolygons(shader, face.vertexCount, face.vertices, 1);
        }
}

// The enable cvars are read on each call, so a kind can be switched on or off without building its
// polygons again.
void CL_DrawBrushVis() {
    for (int kind = 0; kind < BRUSHVIS_KINDS; kind++)
        if (Cvar_RefInt(&bvisEnable[kind]))
            CL_BrushVisDrawList(bvis.lists[kind], bvis.shaders[kind]);
}
