<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>VideoViewerController</name>
    <message>
        <source>全高清</source>
        <translation>Full HD</translation>
    </message>
    <message>
        <source>高清</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>标清</source>
        <translation>SD</translation>
    </message>
    <message>
        <source>流畅</source>
        <translation>Fluent</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>无质量</source>
        <translation>None</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>VideoWindowsManager</name>
    <message>
        <source>窗口数小于正在播放的视频数，不能修改</source>
        <translation>The number of windows is less than the number of videos being played and cannot be modified</translation>
    </message>
    <message>
        <source>视频窗口数未能保存：设置文件无法写入</source>
        <translation>The number of video windows could not be saved: the settings file cannot be written</translation>
    </message>
</context>
</TS>
