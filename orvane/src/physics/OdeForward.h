#pragma once

// ODE's handle types, declared exactly as ODE declares them, so that the
// physics headers need not pull in all of <ode/ode.h>.
typedef struct dxWorld* dWorldID;
typedef struct dxSpace* dSpaceID;
typedef struct dxBody* dBodyID;
typedef struct dxGeom* dGeomID;
typedef struct dxJointGroup* dJointGroupID;
typedef struct dxTriMeshData* dTriMeshDataID;
typedef struct dxHeightfieldData* dHeightfieldDataID;
struct dMass;
struct dContact;
struct dContactGeom;
