#!/usr/bin/env python3
"""Draws the figure of docs/orientation.md: orientation.ps (PostScript,
written by this script) and orientation.png (by Ghostscript).

    python3 docs/orientation/make_figure.py

Left: the diffractometer's Cartesian frame e1 e2 e3 of the UB matrix, the
primary scattering vector Hp and the direction of psi = 0.  Right: the
plane normal to Hp, seen with Hp pointing away from the viewer: psi = 0 of
the diffractometer, the reference direction R at PsiD, a secondary
reflection at the azimuth beta from R and its two event positions.
"""
import math
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 640, 310          # points
ps = []


def out(s):
    ps.append(s)


def text(x, y, s, size=11, font="Helvetica", align="l"):
    s = s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    out(f"/{font} findfont {size} scalefont setfont")
    if align == "c":
        out(f"{x:.1f} ({s}) stringwidth pop 2 div sub {y:.1f} moveto ({s}) show")
    elif align == "r":
        out(f"{x:.1f} ({s}) stringwidth pop sub {y:.1f} moveto ({s}) show")
    else:
        out(f"{x:.1f} {y:.1f} moveto ({s}) show")


def colour(rgb):
    out("{} {} {} setrgbcolor".format(*rgb))


def arrow(x0, y0, x1, y1, width=1.2, dashed=False):
    out(f"{width} setlinewidth " + ("[4 3] 0 setdash" if dashed else "[] 0 setdash"))
    out(f"newpath {x0:.1f} {y0:.1f} moveto {x1:.1f} {y1:.1f} lineto stroke [] 0 setdash")
    a = math.atan2(y1 - y0, x1 - x0)
    h = 8
    pts = [(x1, y1), (x1 - h * math.cos(a - 0.35), y1 - h * math.sin(a - 0.35)),
           (x1 - h * math.cos(a + 0.35), y1 - h * math.sin(a + 0.35))]
    out("newpath {:.1f} {:.1f} moveto {:.1f} {:.1f} lineto {:.1f} {:.1f} lineto closepath fill".format(
        *[c for p in pts for c in p]))


def arc(cx, cy, r, a0, a1, width=1.0, head=True):
    out(f"{width} setlinewidth newpath {cx:.1f} {cy:.1f} {r:.1f} {a0:.1f} {a1:.1f} arc stroke")
    if head:
        t = math.radians(a1)
        x1, y1 = cx + r * math.cos(t), cy + r * math.sin(t)
        d = math.radians(a1 + 90)      # counter-clockwise tangent
        h = 7
        pts = [(x1, y1), (x1 - h * math.cos(d - 0.35), y1 - h * math.sin(d - 0.35)),
               (x1 - h * math.cos(d + 0.35), y1 - h * math.sin(d + 0.35))]
        out("newpath {:.1f} {:.1f} moveto {:.1f} {:.1f} lineto {:.1f} {:.1f} lineto closepath fill".format(
            *[c for p in pts for c in p]))


BLACK, BLUE, RED, GREEN, GREY = (0, 0, 0), (0, 0.2, 0.75), (0.75, 0, 0), (0, 0.45, 0), (0.45, 0.45, 0.45)

out("%!PS-Adobe-3.0 EPSF-3.0")
out(f"%%BoundingBox: 0 0 {W} {H}")
out("%%EndComments")
out("1 setlinejoin 1 setlinecap")

# ---- left: the frame of the UB matrix --------------------------------------
ox, oy, L = 150, 95, 95
E = {1: (-0.55, -0.42), 2: (1.0, 0.0), 3: (0.0, 1.0)}    # oblique projection of e1 e2 e3


def proj(v):
    return (ox + L * sum(v[i] * E[i + 1][0] for i in range(3)),
            oy + L * sum(v[i] * E[i + 1][1] for i in range(3)))


def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


colour(GREY)
for i in (1, 2, 3):
    x, y = proj([1.0 if j == i - 1 else 0.0 for j in range(3)])
    arrow(ox, oy, x, y, 1.0)
    text(x + (6 if i != 1 else -16), y + (4 if i != 3 else 6), f"e{i}", 12, "Helvetica-Oblique")
colour(BLACK)
text(20, 290, "the Cartesian frame of the UB matrix", 11, "Helvetica-Bold")

u = unit([0.35, 0.75, 0.55])
n0 = unit(cross(u, [0, 0, 1]))
up = unit(cross(n0, u))
colour(BLACK)
x, y = proj([1.25 * c for c in u])
arrow(ox, oy, x, y, 1.8)
text(x + 6, y + 2, "Hp = UB (hp kp lp)", 11)
# its projection on the plane of e1 and e2
colour(GREY)
px, py = proj([1.25 * u[0], 1.25 * u[1], 0])
out(f"0.8 setlinewidth [3 3] 0 setdash newpath {ox} {oy} moveto {px:.1f} {py:.1f} lineto {x:.1f} {y:.1f} lineto stroke [] 0 setdash")
colour(RED)
x, y = proj([0.8 * c for c in n0])
arrow(ox, oy, x, y, 1.5)
text(x - 20, y - 30, "psi = 0: Hp x e3 (normal to Hp and e3)", 10.5)
colour(BLUE)
x, y = proj([0.75 * c for c in up])
arrow(ox, oy, x, y, 1.5)
text(x - 118, y + 6, "psi = 90: (Hp x e3) x Hp", 10.5)

# ---- right: the plane normal to Hp ----------------------------------------
cx, cy, r = 480, 140, 95
colour(BLACK)
text(cx - 150, 290, "the plane normal to Hp (Hp points away from you)", 11, "Helvetica-Bold")
colour(GREY)
out(f"0.8 setlinewidth newpath {cx} {cy} {r} 0 360 arc stroke")
colour(BLACK)
out(f"0.9 setlinewidth newpath {cx} {cy} 5 0 360 arc stroke")
out(f"newpath {cx-3.5:.1f} {cy-3.5:.1f} moveto {cx+3.5:.1f} {cy+3.5:.1f} lineto {cx-3.5:.1f} {cy+3.5:.1f} moveto {cx+3.5:.1f} {cy-3.5:.1f} lineto stroke")
text(cx + 9, cy - 14, "Hp", 10.5)
colour(RED)
arrow(cx, cy, cx + r + 22, cy, 1.5)
text(cx + r + 10, cy - 16, "psi = 0", 10.5)
colour(BLUE)
arrow(cx, cy, cx, cy + r + 18, 1.5)
text(cx, cy + r + 24, "psi = 90", 10.5, align="c")
psid, beta, omega = 35.0, 70.0, 28.0
colour(GREEN)
t = math.radians(psid)
arrow(cx, cy, cx + (r + 10) * math.cos(t), cy + (r + 10) * math.sin(t), 1.5)
text(cx + (r + 14) * math.cos(t), cy + (r + 14) * math.sin(t), "R", 12, "Helvetica-Bold")
arc(cx, cy, 34, 0, psid, 1.0)
text(cx + 40, cy + 8, "PsiD", 10.5)
colour(BLACK)
t = math.radians(psid + beta)
out(f"1.0 setlinewidth [2 2] 0 setdash newpath {cx} {cy} moveto {cx + r * math.cos(t):.1f} {cy + r * math.sin(t):.1f} lineto stroke [] 0 setdash")
text(cx + r * math.cos(t) - 5, cy + r * math.sin(t) - 14, "Hs", 11, align="r")
colour(GREEN)
arc(cx, cy, 55, psid, psid + beta, 1.0)
tm = math.radians(psid + beta / 2)
text(cx + 60 * math.cos(tm) - 4, cy + 60 * math.sin(tm), "beta", 10.5, "Helvetica-Oblique")
colour(RED)
for sgn, name in ((1, "psi1 = PsiD + beta + omega"), (-1, "psi2 = PsiD + beta - omega")):
    t = math.radians(psid + beta + sgn * omega)
    x, y = cx + r * math.cos(t), cy + r * math.sin(t)
    out(f"newpath {x:.1f} {y:.1f} 3.5 0 360 arc fill")
    if sgn > 0:
        text(x - 8, y + 8, name, 10.5, align="r")
    else:
        text(x + 8, y + 2, name, 10.5)
colour(BLACK)
arc(cx, cy, r + 22, 250, 290, 1.0)
text(cx, cy - r - 42, "psi grows", 10.5, align="c")
out("showpage")
out("%%EOF")

eps = os.path.join(HERE, "orientation.ps")
with open(eps, "w") as f:
    f.write("\n".join(ps) + "\n")
subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=png16m", "-r120",
                "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                "-sOutputFile=" + os.path.join(HERE, "orientation.png"), eps], check=True)
