#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets: small inputs of each real format.
# Usage: tests/fuzz/make_seeds.py tests/fuzz/corpus
import os, json, io, tarfile, zipfile, struct, zlib, base64, gzip, lzma, sys
C = sys.argv[1]
def put(target, name, data):
    d = os.path.join(C, target); os.makedirs(d, exist_ok=True)
    if isinstance(data, str): data = data.encode()
    open(os.path.join(d, name), 'wb').write(data)
def js(o): return json.dumps(o, separators=(',', ':'), ensure_ascii=False)
H = "0123456789abcdef"*4
# manifest
put('manifest','full.json', js({"versions":[{"id":"1.2","url":"http://127.0.0.1:8080/jars/1.2.jar","sha256":H,"released":"2026-03-01"},{"id":"1.1","url":"http://127.0.0.1:8080/jars/1.1.jar","sha256":H.upper(),"released":""}],
  "news":[{"title":"Caves update","date":"2026-03-01","body":"Deeper caves.\nNew ores."},{"title":"Hello","date":"","body":""}],
  "launcher":{"version":"1.0.17","url":"http://127.0.0.1:8080/launcher","sha256":H},
  "launcherLinux":{"version":"1.0.18","url":"http://127.0.0.1:8080/launcher-linux","sha256":H},
  "launcherArchive":{"url":"http://127.0.0.1:8080/launcher.zip","sha256":H}}))
put('manifest','skipped.json', js({"versions":[{"id":"../x","url":"u"},{"id":"..","url":"u"},{"id":".","url":"u"},{"id":"a/b","url":"u"},{"id":7,"url":"u"},{"id":"ok"},{"url":"u"},5,None,{"id":"kept","url":"u","sha256":""}],
  "news":[{"date":"x"},{"title":""},{"title":"t"},[]]}))
put('manifest','empty-versions.json', '{"versions":[]}')
put('manifest','array.json', '[{"versions":[]}]')
put('manifest','versions-object.json', '{"versions":{"id":"1"},"news":"x"}')
put('manifest','launcher-only.json', js({"versions":[],"launcher":{"version":"1.0.16-beta","url":"x","sha256":""},"launcherLinux":{"version":"2","url":""}}))
put('manifest','versions-odd.json', js({"versions":[],"launcher":{"version":"1..0.016.","url":"x"},"launcherLinux":{"version":"v1.0.17","url":"y","sha256":5}}))
put('manifest','bignum.json', js({"versions":[],"launcher":{"version":"99999999999.2147483648.-1","url":"x"}}))
# profiles
put('profiles','two.json', js([{"extraJvmArgs":"-XX:+UseG1GC -Dfoo=bar","name":"Default","version":"1.2","xms":512,"xmx":2048},{"extraJvmArgs":"","name":"Low","version":"1.1","xms":256,"xmx":1024}]))
put('profiles','locked.json', js([{"name":"Locked","version":"1.2","xms":512,"xmx":2048,"extraJvmArgs":"-Xmx8G --token=abc -jar x.jar --username=bob -Xss4m -XX:VMThreadStackSize=1 -cp a  -Xmn256m --port 1 -Dok=1"}]))
put('profiles','odd-numbers.json', '[{"name":"N","xms":1e300,"xmx":-1,"version":3},{"name":"F","xms":512.5,"xmx":"2048"},{"name":""},{"xms":1},null,7]')
put('profiles','object.json', '{"name":"NotAList"}')
put('profiles','unicode.json', js([{"name":"Zoë ✓","version":"1.2","xms":32,"xmx":32,"extraJvmArgs":"-Dname=Zoë\t-Dx=y"}]))
# auth: first byte = op (low 2 bits) | status index << 2
ST = [200, 201, 204, 400, 401, 403, 404, 409, 413, 422, 500, 502, 503]
def auth(name, op, status, body):
    put('auth', name, bytes([op | (ST.index(status) << 2)]) + (body.encode() if isinstance(body,str) else body))
sess = js({"username":"Zoe_Stone","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","token":"t-1"})
auth('login-ok', 0, 200, sess)
auth('register-ok', 1, 201, sess)
auth('login-options', 0, 200, js({"username":"-XX:OnOutOfMemoryError=touch X","uuid":"-Xms1m","token":"-Xmx4m"}))
auth('register-crlf-token', 1, 201, js({"username":"Zoe_Stone","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","token":"t-1\r\nX-Smuggled: 1"}))
auth('login-refused', 0, 401, js({"error":"Invalid username or password"}))
auth('register-taken', 1, 409, js({"error":"Username already taken"}))
auth('login-noerror', 0, 500, js({"message":"x"}))
auth('login-notjson', 0, 502, "<html>Bad gateway</html>")
auth('validate-ok', 2, 200, js({"valid":True}))
auth('validate-refused', 2, 401, js({"error":"expired"}))
auth('validate-down', 2, 503, "")
auth('logout', 3, 204, "")
auth('upload-reasons', 0, 400, js({"error":"Invalid skin","reasons":["wrong size","not a PNG"]}))
auth('login-types', 0, 200, js({"username":5,"uuid":None,"token":["t"]}))
# model files
def cube(uuid, frm, to, uv=(0,0), inflate=0, box=True):
    return {"name":uuid,"box_uv":box,"from":list(frm),"to":list(to),"uv_offset":list(uv),"inflate":inflate,"uuid":uuid}
m = {"meta":{"format_version":"4.5","model_format":"free","box_uv":True},"resolution":{"width":64,"height":64},
     "elements":[cube("head",(-4,24,-4),(4,32,4)),cube("body",(-4,12,-2),(4,24,2),(16,16)),cube("hat",(-4,24,-4),(4,32,4),(32,0),0.5)],
     "outliner":[{"name":"root","origin":[0,0,0],"children":["body",{"name":"headgroup","children":["head","hat"]}]}],"textures":[]}
put('model','character.bbmodel', js(m))
def png(w, h, color=(200,50,50,255)):
    raw = b''.join(b'\x00' + bytes(color)*w for _ in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t+d) & 0xffffffff)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
m2 = dict(m); m2["textures"] = [{"name":"skin","width":64,"height":64,"source":"data:image/png;base64," + base64.b64encode(png(4,4)).decode()}]
put('model','embedded-texture.bbmodel', js(m2))
put('model','not-box-uv.bbmodel', js({"elements":[cube("a",(0,0,0),(1,1,1),box=False)],"outliner":["a"]}))
put('model','huge-resolution.bbmodel', js({"resolution":{"width":1e9,"height":-3},"elements":[cube("a",(0,0,0),(1,1,1))],"outliner":["a"],"textures":[{"width":128.5,"height":0}]}))
put('model','deep.bbmodel', '{"elements":[{"box_uv":true,"from":[0,0,0],"to":[1,1,1],"uuid":"a"}],"outliner":[' + '{"children":['*200 + '"a"' + ']}'*200 + ']}')
put('model','odd-values.bbmodel', js({"elements":[{"box_uv":True,"from":[1e39,"x",None],"to":[-1e39,1,2],"uv_offset":[1e30],"inflate":"1","uuid":5}],"outliner":["",5,None,{},[]]}))
# skins
put('skin','skin64.png', png(64, 64))
put('skin','skin128.png', png(128, 128, (20,90,200,255)))
put('skin','tiny.png', png(1, 1))
put('skin','wide.png', png(64, 32))
# restart script paths: exe path, newline, staged path
for name, data in [('plain', '/opt/tarnwick/TarnwickLauncher\n/opt/tarnwick/TarnwickLauncher.new'),
    ('space-quote', "Tarnwick Launcher/it's here\nTarnwick Launcher/it's here.new"),
    ('percent', 'games/%1 %2 %3/launcher\ngames/%1 %2 %3/launcher.new'),
    ('shell-chars', 'a/$(touch pwned)`id`;&|<>*?[!]{}~#\\"\t\nb/-rf \\\'\''),
    ('unicode', 'Spiele/Zoë ✓/launcher'),
    ('dash', '-x/--help\n-n/-e')]:
    put('restartscript', name, data)
# runtime archives
def tar_bytes(entries, mode='w'):
    bio = io.BytesIO()
    with tarfile.open(fileobj=bio, mode=mode, format=tarfile.GNU_FORMAT) as t:
        for e in entries:
            ti = tarfile.TarInfo(e[0]); kind = e[1]
            if kind == 'f':
                ti.size = len(e[2]); ti.mode = e[3] if len(e) > 3 else 0o644; t.addfile(ti, io.BytesIO(e[2]))
            elif kind == 'd': ti.type = tarfile.DIRTYPE; ti.mode = 0o755; t.addfile(ti)
            elif kind == 'l': ti.type = tarfile.SYMTYPE; ti.linkname = e[2]; t.addfile(ti)
            elif kind == 'h': ti.type = tarfile.LNKTYPE; ti.linkname = e[2]; t.addfile(ti)
            elif kind == 'p': ti.type = tarfile.FIFOTYPE; t.addfile(ti)
    return bio.getvalue()
rt = [('jdk-11.0.22+7-jre', 'd'), ('jdk-11.0.22+7-jre/bin', 'd'), ('jdk-11.0.22+7-jre/bin/java', 'f', b'#!/bin/sh\necho java\n', 0o755),
      ('jdk-11.0.22+7-jre/lib', 'd'), ('jdk-11.0.22+7-jre/lib/modules', 'f', b'MODS'), ('jdk-11.0.22+7-jre/legal', 'd'),
      ('jdk-11.0.22+7-jre/legal/LICENSE', 'l', '../lib/modules')]
put('runtime', 'runtime.tar.gz', gzip.compress(tar_bytes(rt), mtime=0))
put('runtime', 'runtime.tar.xz', lzma.compress(tar_bytes(rt)))
zb = io.BytesIO()
with zipfile.ZipFile(zb, 'w', zipfile.ZIP_DEFLATED) as z:
    for e in rt:
        if e[1] == 'd': z.writestr(zipfile.ZipInfo(e[0] + '/'), b'')
        elif e[1] == 'f':
            zi = zipfile.ZipInfo(e[0]); zi.external_attr = ((e[3] if len(e) > 3 else 0o644) | 0o100000) << 16; zi.compress_type = zipfile.ZIP_DEFLATED; z.writestr(zi, e[2])
        elif e[1] == 'l':
            zi = zipfile.ZipInfo(e[0]); zi.external_attr = (0o777 | 0o120000) << 16; z.writestr(zi, e[2])
put('runtime', 'runtime.zip', zb.getvalue())
put('runtime', 'escape-dotdot.tar.gz', gzip.compress(tar_bytes([('jdk/../../outside/bin/java', 'f', b'x')]), mtime=0))
put('runtime', 'escape-absolute.tar.gz', gzip.compress(tar_bytes([('/tmp/tarnwick-escape', 'f', b'x')]), mtime=0))
put('runtime', 'escape-link.tar.gz', gzip.compress(tar_bytes([('jdk', 'd'), ('jdk/out', 'l', '../../outside'), ('jdk/out/bin/java', 'f', b'x')]), mtime=0))
put('runtime', 'escape-chain.tar.gz', gzip.compress(tar_bytes([('jdk', 'd'), ('jdk/a', 'l', '.'), ('jdk/b', 'l', 'a/../..'), ('jdk/c', 'l', 'b/../outside')]), mtime=0))
put('runtime', 'hardlink-out.tar.gz', gzip.compress(tar_bytes([('jdk', 'd'), ('jdk/h', 'h', '../outside/bin/java')]), mtime=0))
put('runtime', 'fifo.tar.gz', gzip.compress(tar_bytes([('jdk', 'd'), ('jdk/p', 'p')]), mtime=0))
put('runtime', 'no-jdk.tar.gz', gzip.compress(tar_bytes([('other', 'd'), ('other/bin/java', 'f', b'x', 0o4755)]), mtime=0))
# account page: first byte = action (0 skin upload, 1 model upload, 2 appearance) + 3 * status index
AST = [200, 201, 204, 400, 401, 403, 404, 409, 413, 415, 422, 500, 502, 503]
def page(name, action, status, body):
    put('accountpage', name, bytes([action + 3 * AST.index(status)]) + (body.encode() if isinstance(body, str) else body))
page('skin-rejected', 0, 400, js({"error":"Invalid skin","reasons":["must be 64x64 or 128x128","not a PNG"]}))
page('model-rejected', 1, 422, js({"error":"Invalid model","reasons":["cube 3 has no box UV", 5, None]}))
page('skin-ok', 0, 200, js({"ok":True}))
page('model-too-big', 1, 413, "")
page('upload-markup', 0, 500, js({"error":"<b>Server</b> busy <img src=x>"}))
page('reasons-only', 1, 400, js({"reasons":["a","b"]}))
page('appearance-model', 2, 200, js(m))
page('appearance-png', 2, 200, png(64, 64))
page('appearance-down', 2, 502, "<html>bad gateway</html>")
page('appearance-missing', 2, 404, "")
